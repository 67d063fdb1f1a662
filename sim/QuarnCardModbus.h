// The simulated Quarn card's Modbus side. In Modbus mode (0x2402:04 = 0) the card is the
// Modbus RTU master of its serial port: at every interval it runs its next enabled row,
// Rx rows reading from their slave and Tx rows writing to it, and keeps each row's status
// word and time-out count. The requests go out on the card's serial port (CardSerialLine,
// a pseudo-terminal) unless a test attaches another line.
//
// The port's settings and data words are the serial port's own (QuarnCardSerial.h), one
// store for both modes:
//   0x2402:01  Modbus time-out    reply time-out in 0.1 ms
//   0x2402:03  Modbus interval    ms between two requests
//   0x2402:04  serial mode        1 the block protocol, 0 Modbus
//   0x2602:01..08  the data of Tx row n-1 (in block mode the words of the block to send)
//   0x2603:01..08  in Modbus mode the data of Rx row n-1 (in block mode the received block)
// and this part adds the rows:
//   0x3000+i   Tx row i, 0x3020+i Rx row i (i = 0..7):
//     :01 status word  u16 ro   see ModbusRowStatus
//     :02 address      u16 rw   first coil, input or register
//     :03 bit count    u8  rw   1..32 bits; registers: up to 16 one, up to 32 two
//     :04 slave        u8  rw   Modbus slave address (0: broadcast, Tx rows only)
//     :05 type         u8  rw   1 coils, 2 discrete inputs, 3 input registers,
//                               4 holding registers; anything else: the row is idle
//     :06 enabled      u8  rw   non-zero runs the row
//     :07 time-outs    reads 2 bytes, takes 4 bytes: only 0, which clears it
//
// Bits travel least significant first (data bit k is coil address + k). A 32-bit value
// in two registers has its high half in the first register.
//
// Frames on the line, both ways, end where it falls silent for 3.5 characters at the
// speed of the end that reads (modbus::FrameSilence), and the card sends a request only
// after such a silence.
//
// A simulated Modbus device (ModbusRtuDevice) can be plugged into the card's port: it
// then answers on the pseudo-terminal's other end, the one a PC program opens as a COM
// port, while the card is in Modbus mode, at the speed of its own configuration
// (115200 bit/s unless set): a card set to another speed hears garbage and times out. It takes that end exclusively while it
// answers, as a PC port does: a PC program that holds the port keeps the device off the
// line (the card's rows time out), and while the device is on the line the PC cannot
// open the port. Unplugged, another program on that end (a Modbus device of its own)
// answers the card instead.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "sim/ByteLine.h"
#include "sim/CardSerialLine.h"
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
  uint32_t data = 0;       // the row's data word (0x2602 or 0x2603)
  uint32_t generation = 0; // changes with every configuration write
};

class QuarnCardModbus {
public:
  static constexpr int kRowsPerFamily = 8;

  // Adds the rows to `od` (which holds the serial port's objects of `port` already) and
  // follows the port's mode. With `plugDevice` the simulated device sits on the port.
  QuarnCardModbus(ObjectDictionary &od, std::shared_ptr<CardSerialLine> port, ModbusDeviceConfig device = {},
                  bool plugDevice = true);
  ~QuarnCardModbus();
  QuarnCardModbus(const QuarnCardModbus &) = delete;
  QuarnCardModbus &operator=(const QuarnCardModbus &) = delete;

  // The simulated device behind the port.
  ModbusRtuDevice &Device() { return device_; }
  // Runs the master over `line` from the next request on (null: back to the card's
  // port). The line must stay usable until it is replaced or the card is gone.
  void AttachLine(std::shared_ptr<ByteLine> line);
  // Plugs the simulated device into the card's port or takes it out.
  void PlugDevice(bool plugged);
  // Whether the device is on the line now: plugged, Modbus mode, and the port's other
  // end not held by another program.
  bool DeviceOnLine() const { return deviceOnLine_.load(); }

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
  void StartThreadsLocked();
  uint8_t Mode() const { return port_->Settings().mode; }
  uint32_t RowData(Family f, int i) const;
  ModbusRow &Row(Family f, int i) { return f == Family::Tx ? tx_[size_t(i)] : rx_[size_t(i)]; }
  void Run();
  // The simulated device's side of the port.
  void ServeDevice();
  Exchange RunRow(ByteLine &line, Family family, const ModbusRow &row, uint32_t timeoutTenthsMs);
  // Waits until the line has been silent for `silence` (at most about `limit`),
  // dropping what comes meanwhile.
  static void AwaitSilence(ByteLine &line, std::chrono::microseconds silence, std::chrono::microseconds limit);
  // The answer: its first byte within the time-out, then every byte until the line
  // falls silent for `silence`.
  std::vector<uint8_t> ReadAnswer(ByteLine &line, uint32_t timeoutTenthsMs, std::chrono::microseconds silence);

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::array<ModbusRow, kRowsPerFamily> tx_{}, rx_{};
  int next_ = 0; // the row to run next, Rx rows first (0..15)
  bool stop_ = false;
  std::shared_ptr<CardSerialLine> port_;
  ModbusRtuDevice device_;
  std::shared_ptr<ByteLine> portLine_; // the card's end of its port
  std::shared_ptr<ByteLine> line_;     // attached instead, or null
  bool devicePlugged_;
  std::atomic<bool> deviceOnLine_{false};
  std::atomic<uint64_t> requests_{0};
  std::thread thread_;
  std::thread deviceThread_;
};

} // namespace sim
