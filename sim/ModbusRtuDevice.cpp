/*
 * Handle checks a whole request frame, picks the answering slave's tables and hands the frame
 * without its CRC to Serve, which builds a reply or an exception frame. Every table read and
 * write, from Serve and from the test accessors, happens under one mutex. Tables are created for a
 * slave on its first request or Set*, and entries never written report their start values.
 * MemoryModbusLine collects written bytes into a request, passes it to the device when a read
 * starts and queues the answer for reading.
 */
#include "sim/ModbusRtuDevice.h"

#include <chrono>
#include <utility>

#include "sim/ModbusRtu.h"

namespace sim {
namespace {

using namespace modbus;

// An index past the end reads as 0, so a short request still yields values here, and the size
// checks in Serve then reject it.
uint16_t Be16(std::span<const uint8_t> b, size_t at) { return at + 1 < b.size() ? uint16_t(b[at] << 8 | b[at + 1]) : 0; }

std::vector<uint8_t> Exception(uint8_t slave, uint8_t function, uint8_t code) {
  return WithCrc({slave, uint8_t(function | kExceptionFlag), code});
}

// For example, address 0xFFFF with count 2 needs 0x10001 > 0x10000, so it is refused.
bool RangeFits(uint16_t address, uint16_t count) { return uint32_t(address) + count <= 0x10000; }

} // namespace

bool ModbusRtuDevice::BitAt(const std::map<uint16_t, bool> &t, uint16_t a, bool start) {
  const auto it = t.find(a);
  return it == t.end() ? start : it->second;
}

uint16_t ModbusRtuDevice::WordAt(const std::map<uint16_t, uint16_t> &t, uint16_t a, uint16_t start) {
  const auto it = t.find(a);
  return it == t.end() ? start : it->second;
}

std::optional<std::vector<uint8_t>> ModbusRtuDevice::Handle(std::span<const uint8_t> request) {
  // A bad CRC is dropped before taking the lock, so such a frame is never counted as answered.
  if (request.size() < 4 || !CrcMatches(request)) return std::nullopt;
  std::lock_guard guard(lock_);
  const uint8_t slave = request[0];
  // No answer is given to a broadcast or to an address not in `answering`, and the caller then
  // sees silence.
  if (slave == kBroadcast || !config_.answering.count(slave)) return std::nullopt;
  ++answered_;
  // This creates the slave's tables on its first request. The CRC bytes are cut off so that Serve
  // sees only address, function and data.
  return Serve(slaves_[slave], request.first(request.size() - 2));
}

std::vector<uint8_t> ModbusRtuDevice::Serve(Tables &t, std::span<const uint8_t> r) {
  const uint8_t slave = r[0], function = r[1];
  // For a write-single function, `count` carries the value being written, not a count.
  const uint16_t address = Be16(r, 2), count = Be16(r, 4);
  switch (function) {
  case kReadCoils:
  case kReadDiscreteInputs: {
    // The data-value checks come before the address check, so a bad count is reported as exception
    // 03 even when the range also fails.
    if (r.size() != 6 || count == 0 || count > kMaxReadBits) return Exception(slave, function, kIllegalDataValue);
    if (!RangeFits(address, count)) return Exception(slave, function, kIllegalDataAddress);
    // The byte count rounds up: 10 coils take 2 bytes. Zeroed data bytes are then set bit by bit,
    // least significant bit first.
    std::vector<uint8_t> b{slave, function, uint8_t((count + 7) / 8)};
    b.resize(3 + b[2]);
    for (uint16_t i = 0; i < count; ++i) {
      const auto a = uint16_t(address + i);
      // A discrete input never set reads high at odd addresses.
      const bool v = function == kReadCoils ? BitAt(t.coils, a, false) : BitAt(t.discrete, a, (a & 1) != 0);
      if (v) b[3 + i / 8] |= uint8_t(1u << (i % 8));
    }
    return WithCrc(std::move(b));
  }
  case kReadHoldingRegisters:
  case kReadInputRegisters: {
    if (r.size() != 6 || count == 0 || count > kMaxReadRegisters)
      return Exception(slave, function, kIllegalDataValue);
    if (!RangeFits(address, count)) return Exception(slave, function, kIllegalDataAddress);
    std::vector<uint8_t> b{slave, function, uint8_t(count * 2)};
    for (uint16_t i = 0; i < count; ++i) {
      const auto a = uint16_t(address + i);
      // An input register never set reads 1000 + its address, so address 5 reads 1005.
      const uint16_t v = function == kReadHoldingRegisters ? WordAt(t.holding, a, 0) : WordAt(t.input, a, uint16_t(1000 + a));
      b.push_back(uint8_t(v >> 8));
      b.push_back(uint8_t(v));
    }
    return WithCrc(std::move(b));
  }
  case kWriteSingleCoil:
    // Only 0xFF00 (on) and 0x0000 (off) are accepted as values.
    if (r.size() != 6 || (count != 0xFF00 && count != 0)) return Exception(slave, function, kIllegalDataValue);
    t.coils[address] = count == 0xFF00;
    // The normal answer to a single write echoes the request.
    return WithCrc(std::vector<uint8_t>(r.begin(), r.end()));
  case kWriteSingleRegister:
    if (r.size() != 6) return Exception(slave, function, kIllegalDataValue);
    t.holding[address] = count;
    return WithCrc(std::vector<uint8_t>(r.begin(), r.end()));
  case kWriteMultipleCoils:
  case kWriteMultipleRegisters: {
    const bool coils = function == kWriteMultipleCoils;
    // For example, 10 coils need 2 data bytes, while 10 registers need 20.
    const size_t bytes = coils ? (count + 7u) / 8u : count * 2u;
    if (r.size() < 7 || count == 0 || count > (coils ? kMaxWriteBits : kMaxWriteRegisters) || r[6] != bytes ||
        r.size() != 7 + bytes)
      return Exception(slave, function, kIllegalDataValue);
    if (!RangeFits(address, count)) return Exception(slave, function, kIllegalDataAddress);
    for (uint16_t i = 0; i < count; ++i) {
      const auto a = uint16_t(address + i);
      if (coils)
        t.coils[a] = (r[7 + i / 8] >> (i % 8)) & 1;
      else
        t.holding[a] = Be16(r, 7 + 2u * i);
    }
    // The answer repeats the start address and count from the request.
    return WithCrc({slave, function, r[2], r[3], r[4], r[5]});
  }
  default:
    return Exception(slave, function, kIllegalFunction);
  }
}

bool ModbusRtuDevice::Coil(uint8_t s, uint16_t a) const {
  std::lock_guard guard(lock_);
  const auto it = slaves_.find(s);
  return it == slaves_.end() ? false : BitAt(it->second.coils, a, false);
}
bool ModbusRtuDevice::DiscreteInput(uint8_t s, uint16_t a) const {
  std::lock_guard guard(lock_);
  const auto it = slaves_.find(s);
  // An unknown slave reports the same start values as an untouched entry, without creating tables.
  return it == slaves_.end() ? (a & 1) != 0 : BitAt(it->second.discrete, a, (a & 1) != 0);
}
uint16_t ModbusRtuDevice::InputRegister(uint8_t s, uint16_t a) const {
  std::lock_guard guard(lock_);
  const auto it = slaves_.find(s);
  return it == slaves_.end() ? uint16_t(1000 + a) : WordAt(it->second.input, a, uint16_t(1000 + a));
}
uint16_t ModbusRtuDevice::HoldingRegister(uint8_t s, uint16_t a) const {
  std::lock_guard guard(lock_);
  const auto it = slaves_.find(s);
  return it == slaves_.end() ? 0 : WordAt(it->second.holding, a, 0);
}
void ModbusRtuDevice::SetCoil(uint8_t s, uint16_t a, bool v) {
  std::lock_guard guard(lock_);
  // A Set* creates the slave's tables when they do not exist, even for an address that does not
  // answer.
  slaves_[s].coils[a] = v;
}
void ModbusRtuDevice::SetDiscreteInput(uint8_t s, uint16_t a, bool v) {
  std::lock_guard guard(lock_);
  slaves_[s].discrete[a] = v;
}
void ModbusRtuDevice::SetInputRegister(uint8_t s, uint16_t a, uint16_t v) {
  std::lock_guard guard(lock_);
  slaves_[s].input[a] = v;
}
void ModbusRtuDevice::SetHoldingRegister(uint8_t s, uint16_t a, uint16_t v) {
  std::lock_guard guard(lock_);
  slaves_[s].holding[a] = v;
}
uint64_t ModbusRtuDevice::Answered() const {
  std::lock_guard guard(lock_);
  return answered_;
}

bool MemoryModbusLine::Write(std::span<const uint8_t> bytes) {
  std::lock_guard guard(lock_);
  request_.insert(request_.end(), bytes.begin(), bytes.end());
  return true;
}

size_t MemoryModbusLine::Read(std::span<uint8_t> out, std::chrono::microseconds timeout) {
  std::unique_lock guard(lock_);
  if (!request_.empty()) {
    // All bytes written since the last read form one frame, and taking them empties the request
    // buffer for the next one.
    const std::vector<uint8_t> frame = std::exchange(request_, {});
    if (const std::optional<std::vector<uint8_t>> answer = device_.Handle(frame))
      answer_.insert(answer_.end(), answer->begin(), answer->end());
  }
  // The answer is queued before the wait, so the predicate passes at once when the device
  // answered.
  arrived_.wait_for(guard, timeout, [&] { return !answer_.empty(); });
  size_t n = 0;
  // Only as many bytes as fit in `out` are handed over, and the rest stay queued for the next
  // read.
  while (n < out.size() && !answer_.empty()) {
    out[n++] = answer_.front();
    answer_.pop_front();
  }
  return n;
}

void MemoryModbusLine::Discard() {
  std::lock_guard guard(lock_);
  answer_.clear();
  request_.clear();
}

} // namespace sim
