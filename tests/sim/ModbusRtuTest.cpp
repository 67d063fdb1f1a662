// Modbus RTU frames, the simulated device at the far end of the card's serial line, and
// the card's Modbus master framing answers by the line's silences.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "sim/CardSerialLine.h"
#include "sim/ModbusRtu.h"
#include "sim/ModbusRtuDevice.h"
#include "sim/ObjectDictionary.h"
#include "sim/QuarnCardModbus.h"
#include "sim/QuarnCardSerial.h"

namespace {

using namespace sim;
using namespace sim::modbus;

std::vector<uint8_t> Answer(MemoryModbusLine &line, std::vector<uint8_t> request) {
  line.Write(request);
  std::vector<uint8_t> out(kMaxFrame);
  out.resize(line.Read(out, std::chrono::milliseconds(1)));
  return out;
}

TEST(ModbusRtu, CrcIsSentLowByteFirst) {
  // Read 10 holding registers from 0 of slave 1: the well-known frame 01 03 00 00 00 0A C5 CD.
  EXPECT_EQ(ReadRequest(1, kReadHoldingRegisters, 0, 10),
            (std::vector<uint8_t>{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
  EXPECT_TRUE(CrcMatches(ReadRequest(7, kReadCoils, 0x1234, 3)));
  std::vector<uint8_t> bad = ReadRequest(7, kReadCoils, 0x1234, 3);
  bad[3] ^= 1;
  EXPECT_FALSE(CrcMatches(bad));
}

TEST(ModbusRtu, DeviceAnswersItsAddressesAndStaysSilentOtherwise) {
  ModbusDeviceConfig config;
  config.answering = {1};
  ModbusRtuDevice device(config);
  MemoryModbusLine line(device);
  device.SetHoldingRegister(1, 4, 0xBEEF);
  const uint16_t values[] = {0x0102, 0x0304};
  const bool bits[] = {true, false, true};
  std::vector<uint8_t> badCrc = ReadRequest(1, kReadHoldingRegisters, 4, 1);
  badCrc.back() ^= 0xFF;
  struct Case {
    const char *what;
    std::vector<uint8_t> request;
    std::vector<uint8_t> answer; // without CRC; empty: no answer
  };
  const Case cases[] = {
      {"holding register", ReadRequest(1, kReadHoldingRegisters, 4, 1), {1, 3, 2, 0xBE, 0xEF}},
      {"input registers", ReadRequest(1, kReadInputRegisters, 0, 2), {1, 4, 4, 0x03, 0xE8, 0x03, 0xE9}},
      {"discrete inputs", ReadRequest(1, kReadDiscreteInputs, 1, 10), {1, 2, 2, 0x55, 0x01}},
      {"write registers", WriteRegistersRequest(1, 9, values), {1, 0x10, 0, 9, 0, 2}},
      {"registers written", ReadRequest(1, kReadHoldingRegisters, 9, 2), {1, 3, 4, 1, 2, 3, 4}},
      {"write coils", WriteCoilsRequest(1, 30, bits), {1, 0x0F, 0, 30, 0, 3}},
      {"coils written", ReadRequest(1, kReadCoils, 30, 3), {1, 1, 1, 0x05}},
      {"past the last register", ReadRequest(1, kReadHoldingRegisters, 0xFFFF, 2), {1, 0x83, 2}},
      {"no quantity", ReadRequest(1, kReadCoils, 0, 0), {1, 0x81, 3}},
      {"unknown function", WithCrc({1, 0x2B, 0x0E, 0x01, 0x00}), {1, 0xAB, kIllegalFunction}},
      {"another slave", ReadRequest(2, kReadHoldingRegisters, 4, 1), {}},
      {"broadcast", WriteRegistersRequest(0, 9, values), {}},
      {"bad CRC", badCrc, {}},
  };
  for (const Case &c : cases) {
    const std::vector<uint8_t> expected = c.answer.empty() ? c.answer : WithCrc(c.answer);
    EXPECT_EQ(Answer(line, c.request), expected) << c.what;
    line.Discard();
  }
  // A request that arrives in pieces is answered once whole.
  const std::vector<uint8_t> request = ReadRequest(1, kReadHoldingRegisters, 4, 1);
  line.Write(std::span(request).first(3));
  EXPECT_TRUE(Answer(line, std::vector<uint8_t>(request.begin() + 3, request.end())).size() == 7);
}

TEST(ModbusRtu, AFrameEndsAfterThreeAndAHalfCharactersOfSilence) {
  const struct {
    uint32_t baud;
    int64_t us;
  } cases[] = {{4800, 8021}, {9600, 4011}, {19200, 2006}, {38400, 1750}, {115200, 1750}};
  for (const auto &c : cases) EXPECT_EQ(FrameSilence(c.baud).count(), c.us) << c.baud;
}

// A line with a clock of its own: a read that finds nothing moves that clock on by its
// whole time limit, one that finds bytes to when they came. So the silences the card's
// master keeps and sees are exact, whatever the machine's load. The device answers each
// request 1 ms after it, in two pieces `gap` apart.
class TimedLine : public ByteLine {
public:
  using us = std::chrono::microseconds;
  TimedLine(ModbusRtuDevice &device, us gap) : device_(device), gap_(gap) {}

  bool Write(std::span<const uint8_t> bytes) override {
    std::lock_guard guard(lock_);
    silences_.push_back(now_ - lastByte_);
    lastByte_ = now_;
    if (const std::optional<std::vector<uint8_t>> answer = device_.Handle(bytes)) {
      const size_t half = answer->size() / 2;
      pieces_.push_back({now_ + us(1000), {answer->begin(), answer->begin() + ptrdiff_t(half)}});
      pieces_.push_back({now_ + us(1000) + gap_, {answer->begin() + ptrdiff_t(half), answer->end()}});
    }
    return true;
  }
  size_t Read(std::span<uint8_t> out, us timeout) override {
    std::lock_guard guard(lock_);
    if (pieces_.empty() || pieces_.front().at > now_ + timeout) {
      now_ += timeout;
      return 0;
    }
    Piece &p = pieces_.front();
    now_ = std::max(now_, p.at);
    lastByte_ = now_;
    const size_t n = std::min(out.size(), p.bytes.size());
    std::copy_n(p.bytes.begin(), n, out.begin());
    p.bytes.erase(p.bytes.begin(), p.bytes.begin() + ptrdiff_t(n));
    if (p.bytes.empty()) pieces_.pop_front();
    return n;
  }
  void Discard() override {}

  // The silence on the line before each request.
  std::vector<us> Silences() {
    std::lock_guard guard(lock_);
    return silences_;
  }

private:
  struct Piece {
    us at;
    std::vector<uint8_t> bytes;
  };
  ModbusRtuDevice &device_;
  const us gap_;
  std::mutex lock_;
  us now_{0}, lastByte_{0};
  std::deque<Piece> pieces_;
  std::vector<us> silences_;
};

// The card's master takes an answer up to the first silence of 3.5 characters at the
// line's speed, and sends each request after such a silence.
TEST(ModbusRtu, TheCardsMasterFramesByTheSilencesOfItsLine) {
  using namespace std::chrono_literals;
  const struct {
    uint32_t baud;
    std::chrono::microseconds gap; // inside the answer
    uint16_t status;
  } cases[] = {
      {4800, 5ms, modbus_status::kOk},           // shorter than 3.5 characters (8 ms): one frame
      {115200, 1ms, modbus_status::kOk},         // shorter than 1.75 ms
      {115200, 5ms, modbus_status::kBadAnswer},  // the first piece alone is no answer
      {9600, 5ms, modbus_status::kBadAnswer},    // longer than 3.5 characters (4 ms)
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + " bit/s");
    ModbusRtuDevice device;
    device.SetHoldingRegister(1, 10, 0x1234);
    auto line = std::make_shared<TimedLine>(device, c.gap);
    ObjectDictionary od;
    auto port = std::make_shared<CardSerialLine>();
    AddSerialObjects(od, port);
    port->SetBaudRate(c.baud);
    QuarnCardModbus card(od, port, {}, false);
    card.AttachLine(line);
    const auto write = [&](uint16_t index, uint8_t sub, std::vector<uint8_t> value) {
      ASSERT_EQ(od.Find(index, sub)->write(value), 0u) << std::hex << index << ":" << int(sub);
    };
    write(0x2402, 1, {0xE8, 0x03}); // 100 ms to the first byte
    write(0x2402, 3, {1, 0});       // 1 ms between requests
    // Rx row 0: holding register 10 of slave 1, 16 bits.
    write(0x3020, 2, {10, 0});
    write(0x3020, 3, {16});
    write(0x3020, 4, {1});
    write(0x3020, 5, {4});
    write(0x3020, 6, {1});
    write(0x2402, 4, {0}); // Modbus mode: the master runs
    for (int i = 0; i < 5000 && card.Requests() < 4; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(card.Requests(), 4u);
    EXPECT_EQ(card.RxRow(0).status, c.status);
    if (c.status == modbus_status::kOk) EXPECT_EQ(card.RxRow(0).data, 0x1234u);
    for (const std::chrono::microseconds silence : line->Silences()) EXPECT_GE(silence, FrameSilence(c.baud));
  }
}

} // namespace
