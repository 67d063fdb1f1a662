#include "sim/QuarnCardModbus.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <type_traits>
#include <utility>

#include "master/WireBytes.h"
#include "sim/CoeServer.h"
#include "sim/ModbusRtu.h"

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kSerialSettings = 0x2402;
constexpr uint8_t kSubTimeout = 1;
constexpr uint8_t kSubInterval = 3;
constexpr uint8_t kSubMode = 4;
constexpr uint8_t kModeModbus = 0;
constexpr uint8_t kModeBlocks = 1;
constexpr uint16_t kTxData = 0x2602;
constexpr uint16_t kRxData = 0x2603;
constexpr uint16_t kTxRows = 0x3000;
constexpr uint16_t kRxRows = 0x3020;

constexpr uint8_t kTypeCoils = 1;
constexpr uint8_t kTypeDiscreteInputs = 2;
constexpr uint8_t kTypeInputRegisters = 3;
constexpr uint8_t kTypeHoldingRegisters = 4;

// Longest silence inside one answer before it counts as ended.
constexpr uint32_t kGapMs = 50;
// Waits are cut into slices so that the card's end is never held up for long.
constexpr uint32_t kSliceMs = 20;

std::vector<uint8_t> Le(uint32_t value, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(value >> (8 * i));
  return bytes;
}

uint32_t FromLe(std::span<const uint8_t> data) {
  uint32_t v = 0;
  for (size_t i = 0; i < data.size() && i < 4; ++i) v |= uint32_t(data[i]) << (8 * i);
  return v;
}

using ReadHook = std::function<std::optional<std::vector<uint8_t>>()>; // nothing: what was there before
using WriteHook = std::function<std::optional<uint32_t>(std::span<const uint8_t>)>; // nothing: likewise

// Gives (index, sub) this part's behaviour while keeping what the entry did before as the
// fallback: the entry's own read and write behaviour, or else its stored bytes.
void Wrap(ObjectDictionary &od, uint16_t index, uint8_t sub, size_t size, ObjectAccess accessIfNew, ReadHook read,
          WriteHook write) {
  ObjectEntry *before = od.Find(index, sub);
  auto stored = std::make_shared<std::vector<uint8_t>>(before ? before->value : std::vector<uint8_t>(size));
  std::function<std::vector<uint8_t>()> oldRead = before ? before->read : nullptr;
  std::function<uint32_t(std::span<const uint8_t>)> oldWrite = before ? before->write : nullptr;
  ObjectEntry &entry = od.Set(index, sub, *stored, before ? before->access : accessIfNew);
  entry.read = [read, oldRead, stored] {
    if (std::optional<std::vector<uint8_t>> mine = read()) return *mine;
    return oldRead ? oldRead() : *stored;
  };
  entry.write = [write, oldWrite, stored](std::span<const uint8_t> data) -> uint32_t {
    if (std::optional<uint32_t> mine = write(data)) return *mine;
    if (oldWrite) return oldWrite(data);
    if (data.size() != stored->size()) return coe::kAbortLength;
    stored->assign(data.begin(), data.end());
    return 0;
  };
}

// An entry of this part only, read as `readSize` and written as `writeSize` bytes.
void Own(ObjectDictionary &od, uint16_t index, uint8_t sub, size_t readSize, std::function<uint32_t()> read,
         size_t writeSize, std::function<uint32_t(uint32_t)> write) {
  ObjectEntry &entry = od.Set(index, sub, std::vector<uint8_t>(readSize),
                              write ? ObjectAccess::ReadWrite : ObjectAccess::ReadOnly);
  entry.read = [read, readSize] { return Le(read(), readSize); };
  if (write)
    entry.write = [write, writeSize](std::span<const uint8_t> data) {
      return data.size() == writeSize ? write(FromLe(data)) : coe::kAbortLength;
    };
}

} // namespace

QuarnCardModbus::QuarnCardModbus(ObjectDictionary &od, ModbusDeviceConfig device)
    : device_(std::move(device)), memoryLine_(std::make_shared<MemoryModbusLine>(device_)) {
  AddEntries(od);
}

QuarnCardModbus::~QuarnCardModbus() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void QuarnCardModbus::AttachLine(std::shared_ptr<ByteLine> line) {
  std::lock_guard guard(lock_);
  line_ = std::move(line);
}

bool QuarnCardModbus::ModbusMode() const {
  std::lock_guard guard(lock_);
  return mode_ == kModeModbus;
}

ModbusRow QuarnCardModbus::TxRow(int i) const {
  std::lock_guard guard(lock_);
  return tx_.at(size_t(i));
}

ModbusRow QuarnCardModbus::RxRow(int i) const {
  std::lock_guard guard(lock_);
  return rx_.at(size_t(i));
}

void QuarnCardModbus::AddEntries(ObjectDictionary &od) {
  // Entry counts, unless the block protocol's part of the card has given them already.
  for (const auto &[index, count] : {std::pair<uint16_t, uint8_t>{kSerialSettings, 4}, {kTxData, 8}, {kRxData, 8}})
    if (!od.Find(index, 0)) od.SetU8(index, 0, count, ObjectAccess::ReadOnly);
  const auto setting = [&](uint8_t sub, size_t size, std::function<uint32_t(uint32_t)> take,
                           std::function<uint32_t()> value) {
    Wrap(
        od, kSerialSettings, sub, size, ObjectAccess::ReadWrite,
        [this, value, size]() -> std::optional<std::vector<uint8_t>> {
          std::lock_guard guard(lock_);
          return Le(value(), size);
        },
        [this, take, size](std::span<const uint8_t> data) -> std::optional<uint32_t> {
          if (data.size() != size) return coe::kAbortLength;
          std::lock_guard guard(lock_);
          const uint32_t abort = take(FromLe(data));
          wake_.notify_all();
          return abort;
        });
  };
  setting(kSubTimeout, 2, [this](uint32_t v) { timeoutTenthsMs_ = uint16_t(v); return 0u; },
          [this] { return uint32_t(timeoutTenthsMs_); });
  setting(kSubInterval, 2, [this](uint32_t v) { intervalMs_ = uint16_t(v); return 0u; },
          [this] { return uint32_t(intervalMs_); });
  // The mode is also the block protocol's: what the entry did before runs first and may
  // refuse.
  {
    ObjectEntry *before = od.Find(kSerialSettings, kSubMode);
    std::function<uint32_t(std::span<const uint8_t>)> oldWrite = before ? before->write : nullptr;
    Wrap(
        od, kSerialSettings, kSubMode, 1, ObjectAccess::ReadWrite,
        [this]() -> std::optional<std::vector<uint8_t>> {
          std::lock_guard guard(lock_);
          return std::vector<uint8_t>{mode_};
        },
        [this, oldWrite](std::span<const uint8_t> data) -> std::optional<uint32_t> {
          if (data.size() != 1) return coe::kAbortLength;
          if (data[0] != kModeModbus && data[0] != kModeBlocks) return coe::kAbortValueRange;
          if (oldWrite)
            if (const uint32_t abort = oldWrite(data)) return abort;
          std::lock_guard guard(lock_);
          mode_ = data[0];
          if (mode_ == kModeModbus && !thread_.joinable()) thread_ = std::thread([this] { Run(); });
          wake_.notify_all();
          return 0u;
        });
  }

  for (int i = 0; i < kRowsPerFamily; ++i) {
    const auto sub = uint8_t(i + 1);
    Wrap(
        od, kTxData, sub, 4, ObjectAccess::ReadWrite,
        [this, i]() -> std::optional<std::vector<uint8_t>> {
          std::lock_guard guard(lock_);
          if (mode_ != kModeModbus) return std::nullopt;
          return Le(tx_[size_t(i)].data, 4);
        },
        [this, i](std::span<const uint8_t> data) -> std::optional<uint32_t> {
          // The transmit words are one store in both modes: a word written for the
          // block protocol is also the Tx row's data.
          std::lock_guard guard(lock_);
          if (data.size() == 4) tx_[size_t(i)].data = FromLe(data);
          if (mode_ != kModeModbus) return std::nullopt;
          return data.size() == 4 ? 0u : coe::kAbortLength;
        });
    Wrap(
        od, kRxData, sub, 4, ObjectAccess::ReadOnly,
        [this, i]() -> std::optional<std::vector<uint8_t>> {
          std::lock_guard guard(lock_);
          if (mode_ != kModeModbus) return std::nullopt;
          return Le(rx_[size_t(i)].data, 4);
        },
        [](std::span<const uint8_t>) -> std::optional<uint32_t> { return std::nullopt; });

    for (const Family family : {Family::Tx, Family::Rx}) {
      const auto object = uint16_t((family == Family::Tx ? kTxRows : kRxRows) + i);
      od.SetU8(object, 0, 7, ObjectAccess::ReadOnly);
      // Reads and writes of a row field under the card's lock; a configuration write
      // makes an exchange under way for the old configuration void.
      const auto field = [&](uint8_t s, size_t size, auto ModbusRow::*member) {
        Own(
            od, object, s, size,
            [this, family, i, member] {
              std::lock_guard guard(lock_);
              return uint32_t(Row(family, i).*member);
            },
            size,
            [this, family, i, member](uint32_t v) {
              std::lock_guard guard(lock_);
              ModbusRow &row = Row(family, i);
              row.*member = static_cast<std::remove_reference_t<decltype(row.*member)>>(v);
              ++row.generation;
              wake_.notify_all();
              return 0u;
            });
      };
      Own(od, object, 1, 2, [this, family, i] {
        std::lock_guard guard(lock_);
        return uint32_t(Row(family, i).status);
      }, 0, nullptr);
      field(2, 2, &ModbusRow::address);
      field(3, 1, &ModbusRow::bitCount);
      field(4, 1, &ModbusRow::slave);
      field(5, 1, &ModbusRow::type);
      field(6, 1, &ModbusRow::enabled);
      Own(
          od, object, 7, 2,
          [this, family, i] {
            std::lock_guard guard(lock_);
            return uint32_t(Row(family, i).timeouts);
          },
          4,
          [this, family, i](uint32_t v) {
            if (v != 0) return coe::kAbortValueRange;
            std::lock_guard guard(lock_);
            Row(family, i).timeouts = 0;
            return 0u;
          });
    }
  }
}

void QuarnCardModbus::Run() {
  std::unique_lock guard(lock_);
  while (!stop_) {
    if (mode_ != kModeModbus) {
      wake_.wait(guard, [&] { return stop_ || mode_ == kModeModbus; });
      continue;
    }
    const auto pause = std::chrono::milliseconds(intervalMs_ ? intervalMs_ : 1);
    int chosen = -1;
    for (int k = 0; k < 2 * kRowsPerFamily && chosen < 0; ++k) {
      const int r = (next_ + k) % (2 * kRowsPerFamily);
      const ModbusRow &row = r < kRowsPerFamily ? rx_[size_t(r)] : tx_[size_t(r - kRowsPerFamily)];
      if (row.enabled) chosen = r;
    }
    if (chosen < 0) {
      wake_.wait_for(guard, pause);
      continue;
    }
    next_ = (chosen + 1) % (2 * kRowsPerFamily);
    const Family family = chosen < kRowsPerFamily ? Family::Rx : Family::Tx;
    const int i = chosen % kRowsPerFamily;
    const ModbusRow before = Row(family, i);
    const uint32_t timeout = timeoutTenthsMs_;
    const std::shared_ptr<ByteLine> line = line_ ? line_ : memoryLine_;

    guard.unlock();
    const Exchange e = RunRow(*line, family, before, timeout);
    guard.lock();

    ModbusRow &row = Row(family, i);
    if (row.generation == before.generation) {
      row.status = e.status;
      if (e.timedOut && row.timeouts < 0xFFFF) ++row.timeouts;
      if (e.data) row.data = *e.data;
    }
    wake_.wait_for(guard, pause, [&] { return stop_; });
  }
}

QuarnCardModbus::Exchange QuarnCardModbus::RunRow(ByteLine &line, Family family, const ModbusRow &row,
                                                  uint32_t timeoutTenthsMs) {
  using namespace modbus;
  const Exchange notRunnable{modbus_status::kNotRunnable, false, std::nullopt};
  const bool bits = row.type == kTypeCoils || row.type == kTypeDiscreteInputs;
  const bool registers = row.type == kTypeInputRegisters || row.type == kTypeHoldingRegisters;
  if ((!bits && !registers) || row.bitCount < 1 || row.bitCount > 32) return notRunnable;
  const uint16_t count = bits ? row.bitCount : (row.bitCount <= 16 ? 1 : 2);

  uint8_t function = 0;
  std::vector<uint8_t> request;
  if (family == Family::Rx) {
    if (row.slave == kBroadcast) return notRunnable;
    function = row.type == kTypeCoils             ? kReadCoils
               : row.type == kTypeDiscreteInputs  ? kReadDiscreteInputs
               : row.type == kTypeInputRegisters  ? kReadInputRegisters
                                                  : kReadHoldingRegisters;
    request = ReadRequest(row.slave, function, row.address, count);
  } else if (row.type == kTypeCoils) {
    function = kWriteMultipleCoils;
    bool flags[32];
    for (uint16_t k = 0; k < count; ++k) flags[k] = (row.data >> k) & 1;
    request = WriteCoilsRequest(row.slave, row.address, std::span<const bool>(flags, count));
  } else if (row.type == kTypeHoldingRegisters) {
    function = kWriteMultipleRegisters;
    const uint16_t words[2] = {uint16_t(count == 2 ? row.data >> 16 : row.data), uint16_t(row.data)};
    request = WriteRegistersRequest(row.slave, row.address, std::span<const uint16_t>(words, count));
  } else {
    return notRunnable; // inputs cannot be written
  }

  line.Discard();
  ++requests_;
  if (!line.Write(request)) return {modbus_status::kTimedOut, true, std::nullopt};
  // A broadcast is never answered.
  if (row.slave == kBroadcast) return {modbus_status::kOk, false, std::nullopt};

  const std::vector<uint8_t> answer = ReadAnswer(line, function, timeoutTenthsMs);
  if (answer.empty()) return {modbus_status::kTimedOut, true, std::nullopt};
  const Exchange bad{modbus_status::kBadAnswer, false, std::nullopt};
  const std::optional<size_t> length = ResponseLength(function, answer);
  if (!length || *length != answer.size() || !CrcMatches(answer) || answer[0] != row.slave) return bad;
  if (answer[1] == (function | kExceptionFlag))
    return {uint16_t(modbus_status::kException | answer[2]), false, std::nullopt};
  if (family == Family::Tx)
    return std::equal(request.begin() + 2, request.begin() + 6, answer.begin() + 2) ? Exchange{modbus_status::kOk, false, std::nullopt} : bad;

  const std::span<const uint8_t> data = std::span<const uint8_t>(answer).subspan(3, answer[2]);
  uint32_t value = 0;
  if (bits) {
    if (data.size() != size_t((count + 7) / 8)) return bad;
    for (uint16_t k = 0; k < count; ++k)
      if ((data[k / 8] >> (k % 8)) & 1) value |= uint32_t(1) << k;
  } else {
    if (data.size() != size_t(count) * 2) return bad;
    const uint32_t first = uint32_t(data[0] << 8 | data[1]);
    value = count == 1 ? first : (first << 16 | uint32_t(data[2] << 8 | data[3]));
  }
  return {modbus_status::kOk, false, value};
}

std::vector<uint8_t> QuarnCardModbus::ReadAnswer(ByteLine &line, uint8_t function, uint32_t timeoutTenthsMs) {
  std::vector<uint8_t> answer;
  uint8_t buffer[modbus::kMaxFrame];
  const auto stopping = [&] {
    std::lock_guard guard(lock_);
    return stop_;
  };
  // The first byte within the time-out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(100 * uint64_t(timeoutTenthsMs));
  while (answer.empty() && !stopping()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const size_t n = line.Read(buffer, uint32_t(std::min<int64_t>(left.count(), kSliceMs)));
    answer.assign(buffer, buffer + n);
  }
  // The rest until the frame is whole or the line falls silent.
  while (!answer.empty() && answer.size() < modbus::kMaxFrame) {
    const std::optional<size_t> length = modbus::ResponseLength(function, answer);
    if (!length || (*length && answer.size() >= *length)) break;
    const size_t n = line.Read(std::span<uint8_t>(buffer, modbus::kMaxFrame - answer.size()), kGapMs);
    if (n == 0) break;
    answer.insert(answer.end(), buffer, buffer + n);
  }
  return answer;
}

} // namespace sim
