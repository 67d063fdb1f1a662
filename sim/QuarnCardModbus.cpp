/*
 * Runs the card's Modbus master on the simulated serial port and, when plugged, a simulated Modbus
 * device on the port's other end. The constructor adds the transmit and receive row entries and
 * hooks the serial settings so that their writes wake the master; both threads start once the
 * port's mode is Modbus and then run until destruction. Run picks enabled rows in turn, copies one
 * under lock_, exchanges it through RunRow with the lock released, and keeps the result only if
 * the row's generation is unchanged. ServeDevice answers requests on the peer end while it holds
 * an exclusive flock on it. lock_ guards the rows, stop_, devicePlugged_ and line_, and wake_ is
 * signalled by entry writes, PlugDevice and the destructor.
 */
#include "sim/QuarnCardModbus.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <type_traits>
#include <utility>

#include <sys/file.h>
#include <unistd.h>

#include "platform/TtySpeed.h"
#include "sim/CardLineByteLine.h"
#include "sim/CoeServer.h"
#include "sim/FdByteLine.h"
#include "sim/ModbusRtu.h"

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kSerialSettings = 0x2402;
constexpr uint8_t kSubTimeout = 1;
constexpr uint8_t kSubInterval = 3;
constexpr uint8_t kSubMode = 4;
constexpr uint8_t kModeModbus = kCardSerialModbusMode;
constexpr uint16_t kTxRows = 0x3000;
constexpr uint16_t kRxRows = 0x3020;

constexpr uint8_t kTypeCoils = 1;
constexpr uint8_t kTypeDiscreteInputs = 2;
constexpr uint8_t kTypeInputRegisters = 3;
constexpr uint8_t kTypeHoldingRegisters = 4;

// Waits are cut into slices so that the card's end is never held up for long.
constexpr auto kSlice = std::chrono::milliseconds(20);
// How often the device looks whether it may be on the line.
constexpr auto kDeviceIdle = std::chrono::milliseconds(20);

// Example: Le(0x1234, 2) gives {0x34, 0x12}. Bits above `size` bytes are dropped.
std::vector<uint8_t> Le(uint32_t value, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(value >> (8 * i));
  return bytes;
}

uint32_t FromLe(std::span<const uint8_t> data) {
  uint32_t v = 0;
  // Only the first four bytes count; a shorter span fills only the low bytes.
  for (size_t i = 0; i < data.size() && i < 4; ++i) v |= uint32_t(data[i]) << (8 * i);
  return v;
}

// Runs `then` after every download that the entry at (index, sub) takes.
void AfterWrite(ObjectDictionary &od, uint16_t index, uint8_t sub, std::function<void()> then) {
  // Nothing is hooked when the entry is absent or has no writer. The existing writer is kept
  // inside the new one, so `then` runs only after an abort code of 0, and a refused download
  // triggers nothing.
  ObjectEntry *entry = od.Find(index, sub);
  if (!entry || !entry->write) return;
  entry->write = [write = entry->write, then = std::move(then)](std::span<const uint8_t> data) {
    const uint32_t abort = write(data);
    if (abort == 0) then();
    return abort;
  };
}

// An entry of this part only, read as `readSize` and written as `writeSize` bytes.
void Own(ObjectDictionary &od, uint16_t index, uint8_t sub, size_t readSize, std::function<uint32_t()> read,
         size_t writeSize, std::function<uint32_t(uint32_t)> write) {
  // The stored bytes are only a zero-filled placeholder of `readSize`: every upload calls `read`
  // afresh. A download of any length other than `writeSize` gets the length abort before `write`
  // sees it.
  ObjectEntry &entry = od.Set(index, sub, std::vector<uint8_t>(readSize),
                              write ? ObjectAccess::ReadWrite : ObjectAccess::ReadOnly);
  entry.read = [read, readSize] { return Le(read(), readSize); };
  if (write)
    entry.write = [write, writeSize](std::span<const uint8_t> data) {
      return data.size() == writeSize ? write(FromLe(data)) : coe::kAbortLength;
    };
}

} // namespace

QuarnCardModbus::QuarnCardModbus(ObjectDictionary &od, std::shared_ptr<CardSerialLine> port, ModbusDeviceConfig device,
                                 bool plugDevice)
    : port_(std::move(port)), device_(std::move(device)), portLine_(std::make_shared<CardLineByteLine>(port_)),
      devicePlugged_(plugDevice) {
  // The entries exist before any thread starts. StartThreadsLocked expects lock_ held, hence the
  // guard.
  AddEntries(od);
  std::lock_guard guard(lock_);
  if (Mode() == kModeModbus) StartThreadsLocked();
}

QuarnCardModbus::~QuarnCardModbus() {
  {
    std::lock_guard guard(lock_);
    // stop_ is set under lock_ so that a thread waiting on wake_ sees it when notified. Both
    // threads are joined only after the notification, so neither stays blocked in a wait.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (deviceThread_.joinable()) deviceThread_.join();
}

void QuarnCardModbus::StartThreadsLocked() {
  // The joinable checks let every settings write in Modbus mode call this, while each thread is
  // started at most once.
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  if (!deviceThread_.joinable()) deviceThread_ = std::thread([this] { ServeDevice(); });
}

void QuarnCardModbus::PlugDevice(bool plugged) {
  std::lock_guard guard(lock_);
  devicePlugged_ = plugged;
  wake_.notify_all();
}

// A row's data word lives in the port rather than in the row: the transmit word is what is sent,
// and the receive word is where answers are stored.
uint32_t QuarnCardModbus::RowData(Family f, int i) const {
  return f == Family::Tx ? port_->TxWord(size_t(i)) : port_->RxWord(size_t(i));
}

void QuarnCardModbus::AttachLine(std::shared_ptr<ByteLine> line) {
  std::lock_guard guard(lock_);
  line_ = std::move(line);
}

bool QuarnCardModbus::ModbusMode() const { return Mode() == kModeModbus; }

ModbusRow QuarnCardModbus::TxRow(int i) const {
  std::lock_guard guard(lock_);
  // at() throws std::out_of_range for a row index outside the family. The returned copy carries
  // the port's current data word.
  ModbusRow row = tx_.at(size_t(i));
  row.data = RowData(Family::Tx, i);
  return row;
}

ModbusRow QuarnCardModbus::RxRow(int i) const {
  std::lock_guard guard(lock_);
  ModbusRow row = rx_.at(size_t(i));
  row.data = RowData(Family::Rx, i);
  return row;
}

void QuarnCardModbus::AddEntries(ObjectDictionary &od) {
  // The settings live with the port; a change wakes the master (and a change to Modbus
  // mode starts it).
  for (const uint8_t sub : {kSubTimeout, kSubInterval, kSubMode})
    AfterWrite(od, kSerialSettings, sub, [this] {
      std::lock_guard guard(lock_);
      if (Mode() == kModeModbus) StartThreadsLocked();
      wake_.notify_all();
    });

  for (int i = 0; i < kRowsPerFamily; ++i) {
    for (const Family family : {Family::Tx, Family::Rx}) {
      const auto object = uint16_t((family == Family::Tx ? kTxRows : kRxRows) + i);
      // Subindex 0 reports 7, the highest subindex of a row.
      od.SetU8(object, 0, 7, ObjectAccess::ReadOnly);
      // Reads and writes of a row field under the card's lock; a configuration write
      // makes an exchange under way for the old configuration void.
      const auto field = [&](uint8_t s, size_t size, auto ModbusRow::*member) {
        // The writer casts the value to the member's type, cutting it to that width, and bumps the
        // row's generation so that Run discards an exchange begun with the old configuration.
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
      // Status can only be read: write size 0 and no writer.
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
            // Only a 4-byte write of 0 resets the counter; any other value gets the value range
            // abort. The generation is not bumped, so an exchange under way can still count a
            // time-out after the reset.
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
    const CardSerialSettings settings = port_->Settings();
    // Outside Modbus mode the loop rechecks at least once a second and at once on a settings
    // write.
    if (settings.mode != kModeModbus) {
      // Woken by the mode's write.
      wake_.wait_for(guard, std::chrono::seconds(1));
      continue;
    }
    // An interval of 0 becomes 1 ms so that the loop never spins.
    const auto pause = std::chrono::milliseconds(settings.modbusInterval ? settings.modbusInterval : 1);
    int chosen = -1;
    // Receive rows take positions 0..kRowsPerFamily-1 and transmit rows the rest. The scan starts
    // at next_ and wraps, so with next_ at 3 and only position 1 enabled it visits 3, 4, … and
    // wraps round to 1.
    for (int k = 0; k < 2 * kRowsPerFamily && chosen < 0; ++k) {
      const int r = (next_ + k) % (2 * kRowsPerFamily);
      const ModbusRow &row = r < kRowsPerFamily ? rx_[size_t(r)] : tx_[size_t(r - kRowsPerFamily)];
      if (row.enabled) chosen = r;
    }
    if (chosen < 0) {
      wake_.wait_for(guard, pause);
      continue;
    }
    // Starting the next scan after the chosen row gives every enabled row a turn.
    next_ = (chosen + 1) % (2 * kRowsPerFamily);
    const Family family = chosen < kRowsPerFamily ? Family::Rx : Family::Tx;
    const int i = chosen % kRowsPerFamily;
    // The copy keeps the generation that the result is checked against later.
    ModbusRow before = Row(family, i);
    if (family == Family::Tx) before.data = RowData(family, i);
    const uint32_t timeout = settings.modbusTimeout;
    // A line attached with AttachLine takes precedence over the card's own port line.
    const std::shared_ptr<ByteLine> line = line_ ? line_ : portLine_;

    // The exchange can last up to the time-out, so entry writes and PlugDevice must not wait for
    // it.
    guard.unlock();
    const Exchange e = RunRow(*line, family, before, timeout);
    guard.lock();

    ModbusRow &row = Row(family, i);
    if (row.generation == before.generation) {
      row.status = e.status;
      // The time-out counter saturates at 0xFFFF.
      if (e.timedOut && row.timeouts < 0xFFFF) ++row.timeouts;
      // Only receive exchanges yield data, which goes into the port's receive word of row i.
      if (e.data) port_->SetRxWord(size_t(i), *e.data);
    }
    // Because of the predicate, a row or settings write does not cut the pause short; only stop_
    // does.
    wake_.wait_for(guard, pause, [&] { return stop_; });
  }
}

QuarnCardModbus::Exchange QuarnCardModbus::RunRow(ByteLine &line, Family family, const ModbusRow &row,
                                                  uint32_t timeoutTenthsMs) {
  using namespace modbus;
  const Exchange notRunnable{modbus_status::kNotRunnable, false, std::nullopt};
  const bool bits = row.type == kTypeCoils || row.type == kTypeDiscreteInputs;
  const bool registers = row.type == kTypeInputRegisters || row.type == kTypeHoldingRegisters;
  // Only types 1..4 and bit counts from 1 to 32 can run.
  if ((!bits && !registers) || row.bitCount < 1 || row.bitCount > 32) return notRunnable;
  // Bit types move bitCount coils or inputs. Registers move one word for up to 16 bits and two for
  // 17 to 32: a holding row of 20 bits moves 2 registers.
  const uint16_t count = bits ? row.bitCount : (row.bitCount <= 16 ? 1 : 2);

  uint8_t function = 0;
  std::vector<uint8_t> request;
  if (family == Family::Rx) {
    // A broadcast gets no answer, so there is nothing a receive row could read from it.
    if (row.slave == kBroadcast) return notRunnable;
    function = row.type == kTypeCoils             ? kReadCoils
               : row.type == kTypeDiscreteInputs  ? kReadDiscreteInputs
               : row.type == kTypeInputRegisters  ? kReadInputRegisters
                                                  : kReadHoldingRegisters;
    request = ReadRequest(row.slave, function, row.address, count);
  } else if (row.type == kTypeCoils) {
    function = kWriteMultipleCoils;
    bool flags[32];
    // Coil k takes bit k of the data word.
    for (uint16_t k = 0; k < count; ++k) flags[k] = (row.data >> k) & 1;
    request = WriteCoilsRequest(row.slave, row.address, std::span<const bool>(flags, count));
  } else if (row.type == kTypeHoldingRegisters) {
    function = kWriteMultipleRegisters;
    // With two registers the high word goes first: 0x12345678 is sent as {0x1234, 0x5678}. With
    // one register only the low 16 bits are sent.
    const uint16_t words[2] = {uint16_t(count == 2 ? row.data >> 16 : row.data), uint16_t(row.data)};
    request = WriteRegistersRequest(row.slave, row.address, std::span<const uint16_t>(words, count));
  } else {
    return notRunnable; // inputs cannot be written
  }

  // A request goes out on a line that has been silent for 3.5 characters: what a slave
  // still sends (a late answer) is dropped meanwhile.
  const std::chrono::microseconds silence = FrameSilence(port_->BaudRate());
  // The time-out is in tenths of a millisecond: 100 gives 10 ms.
  AwaitSilence(line, silence, std::chrono::microseconds(100 * uint64_t(timeoutTenthsMs)));
  ++requests_;
  // A failed write counts as a time-out and so raises the row's time-out counter.
  if (!line.Write(request)) return {modbus_status::kTimedOut, true, std::nullopt};
  // A broadcast is never answered.
  if (row.slave == kBroadcast) return {modbus_status::kOk, false, std::nullopt};

  const std::vector<uint8_t> answer = ReadAnswer(line, timeoutTenthsMs, silence);
  if (answer.empty()) return {modbus_status::kTimedOut, true, std::nullopt};
  const Exchange bad{modbus_status::kBadAnswer, false, std::nullopt};
  const std::optional<size_t> length = ResponseLength(function, answer);
  // The answer must have exactly the length its function code implies, a matching CRC, and the
  // addressed slave's number.
  if (!length || *length != answer.size() || !CrcMatches(answer) || answer[0] != row.slave) return bad;
  if (answer[1] == (function | kExceptionFlag))
    return {uint16_t(modbus_status::kException | answer[2]), false, std::nullopt};
  // A write answer must echo bytes 2..5 of the request, the start address and the quantity.
  if (family == Family::Tx)
    return std::equal(request.begin() + 2, request.begin() + 6, answer.begin() + 2) ? Exchange{modbus_status::kOk, false, std::nullopt} : bad;

  // answer[2] is the byte count, and the data follows it.
  const std::span<const uint8_t> data = std::span<const uint8_t>(answer).subspan(3, answer[2]);
  uint32_t value = 0;
  if (bits) {
    // Bits arrive packed with the lowest bit first: 10 coils take 2 bytes.
    if (data.size() != size_t((count + 7) / 8)) return bad;
    for (uint16_t k = 0; k < count; ++k)
      if ((data[k / 8] >> (k % 8)) & 1) value |= uint32_t(1) << k;
  } else {
    if (data.size() != size_t(count) * 2) return bad;
    // Registers are big-endian, and with two registers the first holds the high word, mirroring
    // the write.
    const uint32_t first = uint32_t(data[0] << 8 | data[1]);
    value = count == 1 ? first : (first << 16 | uint32_t(data[2] << 8 | data[3]));
  }
  return {modbus_status::kOk, false, value};
}

// Reads and discards bytes until one read waits `silence` without data, or until the larger of
// `limit` and `silence` has passed.
void QuarnCardModbus::AwaitSilence(ByteLine &line, std::chrono::microseconds silence, std::chrono::microseconds limit) {
  uint8_t scratch[modbus::kMaxFrame];
  // A line that never falls silent (another master, noise) gets the request after the
  // time-out all the same.
  const auto end = std::chrono::steady_clock::now() + std::max(limit, silence);
  while (line.Read(scratch, silence) > 0 && std::chrono::steady_clock::now() < end) {
  }
}

// A time-out of 0 sets the deadline to now, so no byte is awaited and an empty answer (reported as
// a time-out) comes back.
std::vector<uint8_t> QuarnCardModbus::ReadAnswer(ByteLine &line, uint32_t timeoutTenthsMs,
                                                 std::chrono::microseconds silence) {
  std::vector<uint8_t> answer;
  uint8_t buffer[modbus::kMaxFrame];
  const auto stopping = [&] {
    std::lock_guard guard(lock_);
    return stop_;
  };
  // The first byte within the time-out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(100 * uint64_t(timeoutTenthsMs));
  // The wait is cut into kSlice reads so that stop_ is checked at least that often.
  while (answer.empty() && !stopping()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const size_t n = line.Read(buffer, std::min<std::chrono::microseconds>(left, kSlice));
    answer.assign(buffer, buffer + n);
  }
  // The rest until the line falls silent; a frame longer than any answer is cut there.
  while (!answer.empty() && answer.size() < modbus::kMaxFrame) {
    // Each read is capped at the room left, so the answer never exceeds kMaxFrame.
    const size_t n = line.Read(std::span<uint8_t>(buffer, modbus::kMaxFrame - answer.size()), silence);
    if (n == 0) break;
    answer.insert(answer.end(), buffer, buffer + n);
  }
  return answer;
}

void QuarnCardModbus::ServeDevice() {
  // The device's end of the port: its bytes until the line falls silent for 3.5
  // characters at the device's speed make a request.
  const int fd = port_->PeerFd();
  FdByteLine deviceEnd(fd);
  const std::chrono::microseconds silence = modbus::FrameSilence(device_.BaudRate());
  bool held = false;
  std::vector<uint8_t> frame;
  uint8_t buffer[modbus::kMaxFrame];
  std::unique_lock guard(lock_);
  while (!stop_) {
    const bool wanted = devicePlugged_ && fd >= 0 && Mode() == kModeModbus;
    if (wanted && !held) {
      // The lock is tried without blocking; while another holder keeps it, the attempt repeats
      // every kDeviceIdle.
      held = ::flock(fd, LOCK_EX | LOCK_NB) == 0; // the PC may hold the port
      // Plugged in, the device's port runs at its own speed.
      if (held) platform::SetTtySpeed(fd, device_.BaudRate());
    }
    // Unplugging or leaving Modbus mode frees the port for a PC and drops any partly received
    // request.
    if (!wanted && held) {
      ::flock(fd, LOCK_UN);
      held = false;
      frame.clear();
    }
    // Written under lock_ on every pass, so it follows `held`.
    deviceOnLine_ = held;
    if (!held) {
      wake_.wait_for(guard, kDeviceIdle);
      continue;
    }
    guard.unlock();
    // Before the first byte the wait is one slice; after it, a pause of `silence` ends the
    // request.
    const size_t n = deviceEnd.Read(buffer, frame.empty() ? std::chrono::microseconds(kSlice) : silence);
    if (n > 0) {
      // Of a frame longer than any request the first bytes are enough: its CRC fails.
      if (frame.size() <= modbus::kMaxFrame) frame.insert(frame.end(), buffer, buffer + n);
    } else if (!frame.empty()) {
      // When Handle gives no answer, nothing is sent back.
      if (const std::optional<std::vector<uint8_t>> answer = device_.Handle(frame)) deviceEnd.Write(*answer);
      frame.clear();
    }
    guard.lock();
  }
  // The peer end is released on exit, so a PC can take the port after destruction.
  if (held) ::flock(fd, LOCK_UN);
  deviceOnLine_ = false;
}

} // namespace sim
