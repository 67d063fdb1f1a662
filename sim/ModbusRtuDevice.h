// A simulated Modbus RTU device behind a serial line: every slave address it answers for
// has its own coils, discrete inputs, input registers and holding registers (65536 of
// each); requests to other addresses, broadcasts and frames with a bad CRC get no
// answer, as on a real bus, and a function it does not have gets exception 01. Safe to
// use from any thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "sim/ByteLine.h"

namespace sim {

struct ModbusDeviceConfig {
  // The slave addresses that answer; every other one times out.
  std::set<uint8_t> answering{1, 2, 3, 4, 5, 6, 7, 8};
  // The speed of the device's serial port, bit/s (8 data bits, no parity, 1 stop bit).
  uint32_t baudRate = 115200;
};

class ModbusRtuDevice {
public:
  explicit ModbusRtuDevice(ModbusDeviceConfig config = {}) : config_(std::move(config)) {}

  // The answer to one whole request frame, or nothing.
  std::optional<std::vector<uint8_t>> Handle(std::span<const uint8_t> request);

  // The tables, for setting up and checking a test. Untouched entries read as their
  // start values: coils 0, discrete input a = a odd, input register a = 1000 + a,
  // holding register 0.
  bool Coil(uint8_t slave, uint16_t a) const;
  bool DiscreteInput(uint8_t slave, uint16_t a) const;
  uint16_t InputRegister(uint8_t slave, uint16_t a) const;
  uint16_t HoldingRegister(uint8_t slave, uint16_t a) const;
  void SetCoil(uint8_t slave, uint16_t a, bool v);
  void SetDiscreteInput(uint8_t slave, uint16_t a, bool v);
  void SetInputRegister(uint8_t slave, uint16_t a, uint16_t v);
  void SetHoldingRegister(uint8_t slave, uint16_t a, uint16_t v);
  // Requests answered so far (exceptions included).
  uint64_t Answered() const;
  uint32_t BaudRate() const { return config_.baudRate; }

private:
  struct Tables {
    std::map<uint16_t, bool> coils, discrete;
    std::map<uint16_t, uint16_t> input, holding;
  };
  static bool BitAt(const std::map<uint16_t, bool> &t, uint16_t a, bool start);
  static uint16_t WordAt(const std::map<uint16_t, uint16_t> &t, uint16_t a, uint16_t start);
  std::vector<uint8_t> Serve(Tables &t, std::span<const uint8_t> request);

  mutable std::mutex lock_;
  ModbusDeviceConfig config_;
  std::map<uint8_t, Tables> slaves_;
  uint64_t answered_ = 0;
};

// The device at the far end of an in-memory line. The line carries no time, so a frame
// ends where its writer falls silent to wait for the answer: what was written since the
// last read is one frame, answered as the read begins. A request that gets no answer
// leaves the reader waiting its full time limit, like a silent bus.
class MemoryModbusLine : public ByteLine {
public:
  explicit MemoryModbusLine(ModbusRtuDevice &device) : device_(device) {}
  bool Write(std::span<const uint8_t> bytes) override;
  size_t Read(std::span<uint8_t> out, std::chrono::microseconds timeout) override;
  void Discard() override;

private:
  ModbusRtuDevice &device_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<uint8_t> request_;
  std::deque<uint8_t> answer_;
};

} // namespace sim
