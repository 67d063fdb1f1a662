// The simulated card's serial port through its objects, read and written with the
// blocking SDO calls as the serial page does, against the other end of the card's
// pseudo-terminal held by the test (where a PC's serial port would be).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <numeric>
#include <string>
#include <vector>

#include "master/RequestInterface.h"
#include "master/WireBytes.h"
#include "panels/CardObjects.h"
#include "platform/TtySpeed.h"
#include "sim/QuarnCard.h"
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

  std::vector<uint8_t> PcReceive(size_t count) {
    std::vector<uint8_t> got;
    for (int waits = 0; got.size() < count && waits < 100; ++waits) {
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

TEST_F(CardSerialTest, TheBaudRateObjectSetsTheLineSpeed) {
  for (const uint32_t baud : {9600u, 56000u, 128000u, 115200u}) {
    EXPECT_EQ(Write(OBJ_SERIAL_BAUD_RATE, baud), 0u);
    EXPECT_EQ(platform::TtySpeed(pc), baud);
  }
  EXPECT_EQ(Write(OBJ_SERIAL_BAUD_RATE, 0), kAbortValueRange);
  EXPECT_EQ(platform::TtySpeed(pc), 115200u);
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

} // namespace
