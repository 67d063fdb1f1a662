// Modbus RTU frames: slave address, function code, data, and the CRC-16 (polynomial
// 0xA001, start 0xFFFF) sent low byte first. Register values are big-endian on the wire.
// Used by the simulated card's Modbus master and by the simulated device it talks to.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim::modbus {

inline constexpr uint8_t kReadCoils = 0x01;
inline constexpr uint8_t kReadDiscreteInputs = 0x02;
inline constexpr uint8_t kReadHoldingRegisters = 0x03;
inline constexpr uint8_t kReadInputRegisters = 0x04;
inline constexpr uint8_t kWriteSingleCoil = 0x05;
inline constexpr uint8_t kWriteSingleRegister = 0x06;
inline constexpr uint8_t kWriteMultipleCoils = 0x0F;
inline constexpr uint8_t kWriteMultipleRegisters = 0x10;
inline constexpr uint8_t kExceptionFlag = 0x80;

inline constexpr uint8_t kIllegalFunction = 0x01;
inline constexpr uint8_t kIllegalDataAddress = 0x02;
inline constexpr uint8_t kIllegalDataValue = 0x03;

inline constexpr uint8_t kBroadcast = 0;
inline constexpr size_t kMaxFrame = 256;
inline constexpr uint16_t kMaxReadBits = 2000;
inline constexpr uint16_t kMaxReadRegisters = 125;
inline constexpr uint16_t kMaxWriteBits = 1968;
inline constexpr uint16_t kMaxWriteRegisters = 123;

uint16_t Crc16(std::span<const uint8_t> bytes);
// `body` (address, function, data) with its CRC appended.
std::vector<uint8_t> WithCrc(std::vector<uint8_t> body);
// True when `frame` is at least 4 bytes and its last two carry the CRC of the rest.
bool CrcMatches(std::span<const uint8_t> frame);

// A frame ends when the line falls silent for 3.5 characters (of 11 bits: start, 8
// data, parity or a second stop bit, stop) at the line's speed; above 19200 bit/s the
// silence is 1750 us whatever the speed. Between two frames the line stays silent at
// least that long.
std::chrono::microseconds FrameSilence(uint32_t baud);

// The whole length of a response to `function` once enough of it is there to tell
// (an exception response is 5 bytes), 0 when more bytes are needed to tell, nullopt
// when it cannot be an answer to `function`.
std::optional<size_t> ResponseLength(uint8_t function, std::span<const uint8_t> partial);

// Requests.
std::vector<uint8_t> ReadRequest(uint8_t slave, uint8_t function, uint16_t address, uint16_t count);
std::vector<uint8_t> WriteCoilsRequest(uint8_t slave, uint16_t address, std::span<const bool> bits);
std::vector<uint8_t> WriteRegistersRequest(uint8_t slave, uint16_t address, std::span<const uint16_t> values);

} // namespace sim::modbus
