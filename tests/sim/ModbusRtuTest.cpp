// Modbus RTU frames and the simulated device at the far end of the card's serial line.
#include <gtest/gtest.h>

#include "sim/ModbusRtu.h"
#include "sim/ModbusRtuDevice.h"

namespace {

using namespace sim;
using namespace sim::modbus;

std::vector<uint8_t> Answer(MemoryModbusLine &line, std::vector<uint8_t> request, uint32_t waitMs = 1) {
  line.Write(request);
  std::vector<uint8_t> out(kMaxFrame);
  out.resize(line.Read(out, waitMs));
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
      {"unknown function", WithCrc({1, 0x2B, 0x0E, 0x01, 0x00}), {}},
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

} // namespace
