// The simulated card's serial port through its objects, read and written with the
// blocking SDO calls as the serial page does, against the other end of the card's
// pseudo-terminal held by the test (where a PC's serial port would be).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "master/RequestInterface.h"
#include "master/WireBytes.h"
#include "panels/CardObjects.h"
#include "platform/TtySpeed.h"
#include "sim/ModbusRtu.h"
#include "sim/QuarnCard.h"
#include "sim/QuarnCardModbus.h"
#include "tests/sim/CardSerialClient.h"
#include "tests/master/RunningMasterFixture.h"

namespace {

constexpr uint32_t kAbortValueRange = 0x06090030;

std::vector<uint8_t> Bytes(size_t count) {
  std::vector<uint8_t> b(count);
  // 0x00 and 0xFF among them, and no two blocks alike.
  for (size_t i = 0; i < count; ++i) b[i] = uint8_t(i * 37 + (i / 32) * 11 + 0xFF);
  return b;
}

class CardSerialTest : public RunningMasterFixture {
protected:
  void SetUp() override {
    RunningMasterFixture::SetUp();
    sim::QuarnCardConfig card;
    card.coe.startInInit = true;
    StartWith(sim::MakeQuarnCard(card));
    std::string path;
    ASSERT_TRUE(segment.WithSlave(0, [&](sim::SimSlave &s) {
      auto &line = dynamic_cast<sim::QuarnCard &>(s).SerialLine();
      ASSERT_EQ(line.Error(), "");
      path = line.PeerPath();
    }));
    tool = std::make_unique<CardSerialClient>(*master);
    pc = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pc, 0) << path;
  }
  void TearDown() override {
    if (pc >= 0) ::close(pc);
    RunningMasterFixture::TearDown();
  }

  uint32_t Write(const CardObject &o, uint32_t value) { return tool->Write(o, value); }
  uint32_t Read(const CardObject &o) { return tool->Read(o); }
  std::optional<CardSerialClient::Block> Fetch() { return tool->Fetch(); }

  std::vector<uint8_t> PcReceive(size_t count, int waits20ms = 100) {
    std::vector<uint8_t> got;
    for (int waits = 0; got.size() < count && waits < waits20ms; ++waits) {
      pollfd p{pc, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t chunk[256];
      const ssize_t n = ::read(pc, chunk, sizeof chunk);
      if (n > 0) got.insert(got.end(), chunk, chunk + n);
    }
    return got;
  }
  void PcSend(const std::vector<uint8_t> &bytes) {
    ASSERT_EQ(::write(pc, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::tcdrain(pc);
  }

  std::unique_ptr<CardSerialClient> tool;
  int pc = -1;
};

TEST_F(CardSerialTest, BlocksWrittenToTheCardGoOutOnTheLineWholeAndInOrder) {
  for (const size_t count : {size_t(1), size_t(32), size_t(33), size_t(70)}) {
    SCOPED_TRACE(count);
    const std::vector<uint8_t> bytes = Bytes(count);
    ASSERT_EQ(Write(OBJ_SERIAL_TX_START, 0x0000), 0u);
    tool->Send(bytes);
    ASSERT_EQ(Write(OBJ_SERIAL_TX_START, 0x00FF), 0u);
    EXPECT_EQ(PcReceive(count), bytes);
  }
  // A block length the protocol does not have is refused.
  EXPECT_EQ(Write(OBJ_SERIAL_TX_LENGTH, 0), kAbortValueRange);
  EXPECT_EQ(Write(OBJ_SERIAL_TX_LENGTH, 33), kAbortValueRange);
}

TEST_F(CardSerialTest, BytesArrivingOnTheLineAreOfferedInBlocksOfAtMost32WithConsecutiveCounters) {
  const std::vector<uint8_t> bytes = Bytes(70);
  PcSend(bytes);
  const std::vector<CardSerialClient::Block> blocks = tool->FetchBytes(bytes.size());
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].bytes.size(), 32u);
  EXPECT_EQ(blocks[1].bytes.size(), 32u);
  EXPECT_EQ(blocks[2].bytes.size(), 6u);
  EXPECT_EQ(uint16_t(blocks[1].counter - blocks[0].counter), 1);
  EXPECT_EQ(uint16_t(blocks[2].counter - blocks[1].counter), 1);
  EXPECT_EQ(CardSerialClient::Joined(blocks), bytes);
  // Everything was taken: nothing more is offered and the counter stays.
  EXPECT_FALSE(Fetch());
  EXPECT_EQ(Read(OBJ_SERIAL_RX_COUNTER), blocks[2].counter);
}

TEST_F(CardSerialTest, AFetchInProgressKeepsTheOfferedBlockUntilTheToolIsDone) {
  PcSend(Bytes(40));
  for (int i = 0; i < 200 && Read(OBJ_SERIAL_RX_READY) == 0; ++i) platform::SleepMs(1);
  ASSERT_EQ(Write(OBJ_SERIAL_RX_FETCH, 0x00FF), 0u);
  const uint32_t counter = Read(OBJ_SERIAL_RX_COUNTER);
  // A pass that ends before its "done" (a failed read) leaves the block offered.
  EXPECT_EQ(Read(OBJ_SERIAL_RX_READY), 1u);
  EXPECT_EQ(Read(OBJ_SERIAL_RX_COUNTER), counter);
  EXPECT_EQ(Read(OBJ_SERIAL_RX_LENGTH), 32u);
  ASSERT_EQ(Write(OBJ_SERIAL_RX_FETCH, 0x0000), 0u);
  EXPECT_EQ(Read(OBJ_SERIAL_RX_COUNTER), counter + 1);
  EXPECT_EQ(Read(OBJ_SERIAL_RX_LENGTH), 8u);
}

// The baud rate object sets the card's end of the line; the PC's end keeps the speed the
// PC set. Ends that disagree read each other's bytes as other bytes, as a real line
// does; a difference of a few per cent still reads right.
TEST_F(CardSerialTest, EachEndOfTheLineKeepsItsOwnSpeed) {
  const struct {
    uint32_t pc, card;
    bool intact;
  } cases[] = {
      {115200, 115200, true}, {4800, 4800, true},     {57600, 56000, true},
      {9600, 115200, false},  {115200, 9600, false},  {128000, 115200, false},
  };
  const std::string text = "Hello, serial line! 0123456789";
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.pc) + " bit/s at the PC, " + std::to_string(c.card) + " at the card");
    ASSERT_EQ(platform::SetTtySpeed(pc, c.pc), 0);
    ASSERT_EQ(Write(OBJ_SERIAL_BAUD_RATE, c.card), 0u);
    EXPECT_EQ(platform::TtySpeed(pc), c.pc);
    // A garbled line is not waited for long: fewer bytes may come, or none.
    const int waits = c.intact ? 100 : 10;
    ASSERT_EQ(Write(OBJ_SERIAL_TX_START, 0x0000), 0u);
    tool->Send(bytes);
    ASSERT_EQ(Write(OBJ_SERIAL_TX_START, 0x00FF), 0u);
    const std::vector<uint8_t> atPc = PcReceive(bytes.size(), waits);
    PcSend(bytes);
    const std::vector<uint8_t> atCard = CardSerialClient::Joined(tool->FetchBytes(bytes.size(), c.intact ? 3000 : 200));
    EXPECT_EQ(atPc == bytes, c.intact) << std::string(atPc.begin(), atPc.end());
    EXPECT_EQ(atCard == bytes, c.intact) << std::string(atCard.begin(), atCard.end());
    // What a faster end made of more bits than were sent is not left for the next case.
    PcReceive(SIZE_MAX, 3);
    tool->FetchBytes(SIZE_MAX, 50);
  }
  EXPECT_EQ(Write(OBJ_SERIAL_BAUD_RATE, 0), kAbortValueRange);
}

TEST_F(CardSerialTest, InModbusModeTheBlockProtocolLeavesTheLineAlone) {
  ASSERT_EQ(Write(OBJ_SERIAL_MODE, 0), 0u);
  PcSend({1, 2, 3});
  platform::SleepMs(20);
  EXPECT_EQ(Read(OBJ_SERIAL_RX_READY), 0u);
  tool->Send({9, 8, 7});
  EXPECT_TRUE(PcReceive(1).empty());
  // Back in mode 1 the bytes that waited on the line are offered.
  ASSERT_EQ(Write(OBJ_SERIAL_MODE, 1), 0u);
  std::optional<CardSerialClient::Block> b;
  for (int i = 0; i < 200 && !(b = Fetch()); ++i) platform::SleepMs(1);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(Write(OBJ_SERIAL_MODE, 2), kAbortValueRange);
}

// In Modbus mode the device plugged into the card's port reads a request up to the
// silence after it, whatever its function, and answers a function it does not have with
// exception 01.
TEST_F(CardSerialTest, TheDeviceOnTheCardsPortFramesRequestsBySilence) {
  using namespace sim::modbus;
  ASSERT_EQ(Write(OBJ_SERIAL_MODE, 0), 0u);
  sim::CardSerialLine *line = nullptr;
  sim::QuarnCardModbus *modbus = nullptr;
  ASSERT_TRUE(segment.WithSlave(0, [&](sim::SimSlave &s) {
    line = &dynamic_cast<sim::QuarnCard &>(s).SerialLine();
    modbus = &dynamic_cast<sim::QuarnCard &>(s).Modbus();
  }));
  for (int i = 0; i < 2000 && !modbus->DeviceOnLine(); ++i) platform::SleepMs(1);
  ASSERT_TRUE(modbus->DeviceOnLine());
  const struct {
    const char *what;
    std::vector<uint8_t> request, answer; // answer without CRC
  } cases[] = {
      {"unknown function", WithCrc({1, 0x2B, 0x0E, 0x01, 0x00}), {1, 0xAB, kIllegalFunction}},
      {"function 0x41", WithCrc({2, 0x41}), {2, 0xC1, kIllegalFunction}},
      {"input register", ReadRequest(3, kReadInputRegisters, 7, 1), {3, 4, 2, 0x03, 0xEF}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(line->Send(c.request), c.request.size());
    const std::vector<uint8_t> expected = WithCrc(c.answer);
    std::vector<uint8_t> got;
    for (int i = 0; i < 2000 && got.size() < expected.size(); ++i) {
      uint8_t chunk[64];
      const size_t n = line->Receive(chunk);
      got.insert(got.end(), chunk, chunk + n);
      if (n == 0) platform::SleepMs(1);
    }
    EXPECT_EQ(got, expected);
  }
}

} // namespace
