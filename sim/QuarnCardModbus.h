// The simulated Quarn card's Modbus side. In Modbus mode (0x2402:04 = 0) the card is the
// Modbus RTU master of its serial port: at every interval it runs its next enabled row,
// Rx rows reading from their slave and Tx rows writing to it, and keeps each row's data,
// status word and time-out count. Behind the port sits a simulated Modbus device unless
// another line (a pseudo-terminal) is attached.
//
//   0x2402:01  Modbus time-out    u16 rw   reply time-out in 0.1 ms (10 at start)
//   0x2402:03  Modbus interval    u16 rw   ms between two requests (2 at start)
//   0x2402:04  serial mode        u8  rw   1 the block protocol (at start), 0 Modbus
//   0x3000+i   Tx row i, 0x3020+i Rx row i (i = 0..7):
//     :01 status word  u16 ro   see ModbusRowStatus
//     :02 address      u16 rw   first coil, input or register
//     :03 bit count    u8  rw   1..32 bits; registers: up to 16 one, up to 32 two
//     :04 slave        u8  rw   Modbus slave address (0: broadcast, Tx rows only)
//     :05 type         u8  rw   1 coils, 2 discrete inputs, 3 input registers,
//                               4 holding registers; anything else: the row is idle
//     :06 enabled      u8  rw   non-zero runs the row
//     :07 time-outs    reads 2 bytes, takes 4 bytes: only 0, which clears it
//   0x2602:01..08  the data of Tx row n-1 (u32 rw; outside Modbus mode the block
//                  protocol's words, which are the same store)
//   0x2603:01..08  in Modbus mode the data of Rx row n-1 (u32 ro)
//
// Bits travel least significant first (data bit k is coil address + k). A 32-bit value
// in two registers has its high half in the first register. Entries the card already
// has (its block protocol) keep their behaviour outside Modbus mode: this part wraps
// them instead of replacing them.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "sim/ByteLine.h"
#include "sim/ModbusRtuDevice.h"
#include "sim/ObjectDictionary.h"

namespace sim {

// The status word of a row after its last exchange.
namespace modbus_status {
inline constexpr uint16_t kNotRun = 0x0000;
inline constexpr uint16_t kOk = 0x0001;
inline constexpr uint16_t kTimedOut = 0x0002;
inline constexpr uint16_t kBadAnswer = 0x0003;   // CRC, address, function or length wrong
inline constexpr uint16_t kNotRunnable = 0x0004; // type, bit count or slave cannot make a request
inline constexpr uint16_t kException = 0x0100;   // | the exception code of the slave
} // namespace modbus_status

struct ModbusRow {
  uint16_t status = modbus_status::kNotRun;
  uint16_t address = 0;
  uint8_t bitCount = 0;
  uint8_t slave = 0;
  uint8_t type = 0;
  uint8_t enabled = 0;
  uint16_t timeouts = 0;
  uint32_t data = 0;
  uint32_t generation = 0; // changes with every configuration write
};

class QuarnCardModbus {
public:
  static constexpr int kRowsPerFamily = 8;

  // Adds the Modbus entries to `od`, wrapping those that exist already.
  explicit QuarnCardModbus(ObjectDictionary &od, ModbusDeviceConfig device = {});
  ~QuarnCardModbus();
  QuarnCardModbus(const QuarnCardModbus &) = delete;
  QuarnCardModbus &operator=(const QuarnCardModbus &) = delete;

  // The simulated device behind the port.
  ModbusRtuDevice &Device() { return device_; }
  // Runs the master over `line` from the next request on (null: back to the simulated
  // device). The line must stay usable until it is replaced or the card is gone.
  void AttachLine(std::shared_ptr<ByteLine> line);

  bool ModbusMode() const;
  // A copy of a row: Tx rows are 0..7, Rx rows 0..7 of their own family.
  ModbusRow TxRow(int i) const;
  ModbusRow RxRow(int i) const;
  // Requests sent since the start.
  uint64_t Requests() const { return requests_.load(); }

private:
  enum class Family { Tx, Rx };
  struct Exchange {
    uint16_t status;
    bool timedOut;
    std::optional<uint32_t> data; // read rows
  };

  void AddEntries(ObjectDictionary &od);
  ModbusRow &Row(Family f, int i) { return f == Family::Tx ? tx_[size_t(i)] : rx_[size_t(i)]; }
  void Run();
  Exchange RunRow(ByteLine &line, Family family, const ModbusRow &row, uint32_t timeoutTenthsMs);
  // The answer to `function` within the time-out, as far as it came.
  std::vector<uint8_t> ReadAnswer(ByteLine &line, uint8_t function, uint32_t timeoutTenthsMs);

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::array<ModbusRow, kRowsPerFamily> tx_{}, rx_{};
  uint16_t timeoutTenthsMs_ = 10;
  uint16_t intervalMs_ = 2;
  uint8_t mode_ = 1;
  int next_ = 0; // the row to run next, Rx rows first (0..15)
  bool stop_ = false;
  ModbusRtuDevice device_;
  std::shared_ptr<ByteLine> memoryLine_;
  std::shared_ptr<ByteLine> line_;
  std::atomic<uint64_t> requests_{0};
  std::thread thread_;
};

} // namespace sim
