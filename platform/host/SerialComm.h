// The host's serial device map (HKEY_LOCAL_MACHINE "Hardware\DeviceMap\SerialComm"):
// one value per serial port, named after the device behind it (a device path such as
// /dev/ttyUSB0 or /dev/pts/4) with the port's name ("COM5") as its text. Programs list
// their ports from it, and opening "\\.\COMn" finds the device of "COMn" in it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/Host.h"

namespace host {

inline constexpr char kSerialCommKey[] = "Hardware\\DeviceMap\\SerialComm";
// Ports that a simulator registers are numbered from here, away from the machine's own.
inline constexpr unsigned kFirstSimulatedComPort = 20;

struct ComPortEntry {
  std::string device; // the value's name
  std::string port;   // its text, "COMn"
};

// The map's values in the registry's order; empty when the key cannot be read.
std::vector<ComPortEntry> ListComPorts(Host &host);
// The device of port "COM<number>", empty when the map has none.
std::string ComPortDevice(Host &host, unsigned number);

// Enters `device` in the map and returns its port number: the number it has already,
// or the lowest free one from `first`. Entries whose device no longer exists (a
// simulator that ended without taking its port out) are dropped first. 0 on failure.
unsigned RegisterComPort(Host &host, const std::string &device, unsigned first = kFirstSimulatedComPort);
// Takes `device` out of the map.
uint32_t UnregisterComPort(Host &host, const std::string &device);

// A port entered for as long as this lives (a simulated card's serial port).
class ComPortRegistration {
public:
  ComPortRegistration(std::string hostRoot, std::string device, unsigned first = kFirstSimulatedComPort);
  ~ComPortRegistration();
  ComPortRegistration(const ComPortRegistration &) = delete;
  ComPortRegistration &operator=(const ComPortRegistration &) = delete;
  unsigned Number() const { return number_; } // 0: not registered
  const std::string &Device() const { return device_; }

private:
  std::string root_;
  std::string device_;
  unsigned number_ = 0;
};

} // namespace host
