/*
 * Builds and checks Modbus RTU frames. WithCrc seals each request body, and CrcMatches verifies a
 * received frame. FrameSilence gives the gap that ends a frame, and ResponseLength tells a reader
 * how many bytes to wait for, from the first bytes it has.
 */
#include "sim/ModbusRtu.h"

namespace sim::modbus {
namespace {

void PutBe16(std::vector<uint8_t> &b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

} // namespace

// The CRC is processed least significant bit first, using the reflected polynomial 0xA001 on each
// byte after XORing it into the low byte.
uint16_t Crc16(std::span<const uint8_t> bytes) {
  uint16_t crc = 0xFFFF;
  for (const uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  }
  return crc;
}

std::vector<uint8_t> WithCrc(std::vector<uint8_t> body) {
  // The low byte goes first, unlike the big-endian data fields.
  const uint16_t crc = Crc16(body);
  body.push_back(uint8_t(crc));
  body.push_back(uint8_t(crc >> 8));
  return body;
}

bool CrcMatches(std::span<const uint8_t> frame) {
  // Four bytes is the smallest frame: address, function and two CRC bytes.
  if (frame.size() < 4) return false;
  const uint16_t crc = Crc16(frame.first(frame.size() - 2));
  return frame[frame.size() - 2] == uint8_t(crc) && frame[frame.size() - 1] == uint8_t(crc >> 8);
}

std::chrono::microseconds FrameSilence(uint32_t baud) {
  constexpr uint32_t kFixedAbove = 19200;
  constexpr int64_t kBitsPerCharacter = 11;
  // A baud of 0 takes the fixed value, which also avoids dividing by it. At 9600 bit/s the result
  // is (38500000 + 9599) / 9600 = 4011 us.
  if (baud == 0 || baud > kFixedAbove) return std::chrono::microseconds(1750);
  // 3.5 characters, rounded up.
  return std::chrono::microseconds((35 * kBitsPerCharacter * 1000000 / 10 + baud - 1) / baud);
}

std::optional<size_t> ResponseLength(uint8_t function, std::span<const uint8_t> partial) {
  if (partial.size() < 2) return 0;
  // An exception answer is address, function with 0x80, code and CRC.
  if (partial[1] == (function | kExceptionFlag)) return 5;
  if (partial[1] != function) return std::nullopt;
  switch (function) {
  case kReadCoils:
  case kReadDiscreteInputs:
  case kReadHoldingRegisters:
  case kReadInputRegisters:
    if (partial.size() < 3) return 0;
    // A read answer is address, function, byte count, data and CRC. For example, a byte count of 6
    // (three registers) gives 11.
    return 5 + size_t(partial[2]);
  case kWriteSingleCoil:
  case kWriteSingleRegister:
  case kWriteMultipleCoils:
  case kWriteMultipleRegisters:
    // A write answer echoes address, function, start address and count or value, then the CRC.
    return 8;
  default:
    return std::nullopt;
  }
}

std::vector<uint8_t> ReadRequest(uint8_t slave, uint8_t function, uint16_t address, uint16_t count) {
  std::vector<uint8_t> b{slave, function};
  PutBe16(b, address);
  PutBe16(b, count);
  return WithCrc(std::move(b));
}

std::vector<uint8_t> WriteCoilsRequest(uint8_t slave, uint16_t address, std::span<const bool> bits) {
  std::vector<uint8_t> b{slave, kWriteMultipleCoils};
  PutBe16(b, address);
  PutBe16(b, uint16_t(bits.size()));
  // Coils are packed least significant bit first: for 10 coils that gives 2 bytes, with coils 9
  // and 10 in bits 0 and 1 of the second byte.
  const size_t bytes = (bits.size() + 7) / 8;
  b.push_back(uint8_t(bytes));
  for (size_t i = 0; i < bytes; ++i) {
    uint8_t v = 0;
    for (size_t k = 0; k < 8 && i * 8 + k < bits.size(); ++k)
      if (bits[i * 8 + k]) v |= uint8_t(1u << k);
    b.push_back(v);
  }
  return WithCrc(std::move(b));
}

std::vector<uint8_t> WriteRegistersRequest(uint8_t slave, uint16_t address, std::span<const uint16_t> values) {
  std::vector<uint8_t> b{slave, kWriteMultipleRegisters};
  PutBe16(b, address);
  PutBe16(b, uint16_t(values.size()));
  b.push_back(uint8_t(values.size() * 2));
  for (const uint16_t v : values) PutBe16(b, v);
  return WithCrc(std::move(b));
}

} // namespace sim::modbus
