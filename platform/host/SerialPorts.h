// The host's serial device map, HKEY_LOCAL_MACHINE\Hardware\DeviceMap\SerialComm: one
// value per serial port, named after the device (its path on this machine) with the
// port's name ("COM3") as its data, which is what programs list the ports from. Like
// the system's own hardware keys it is made anew whenever it is read (Registry's
// OpenKey, QueryValue and EnumValues on it): from this machine's serial devices and
// from the ports that running programs have registered (the simulated cards' ports).
//
// A machine's serial devices are the ports with a UART behind them and the USB serial
// adapters; the placeholders of the 8250 driver that have no UART are left out. COM
// numbers are stable: the UART port ttySn is COM n+1; any other device keeps the
// number it got first (kept in the host store under the device's place on its bus, so
// an adapter plugged into the same socket gets its number back, and the number stays
// reserved while it is away); a registered port takes the lowest free number while the
// program that registered it runs.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host/Host.h"

namespace host {

inline constexpr const char *kSerialCommKey = "Hardware\\DeviceMap\\SerialComm";
inline constexpr const char *kSysClassTty = "/sys/class/tty";

struct SerialDevice {
  std::string name;     // ttyS0, ttyUSB0, ttyACM0
  std::string path;     // /dev/ttyS0
  std::string identity; // where it sits on the machine's buses
};

// The serial devices listed in a sysfs tty class folder.
std::vector<SerialDevice> ScanSerialDevices(const std::string &sysClassTty = kSysClassTty);

class SerialPorts {
public:
  explicit SerialPorts(Host &host) : host_(host) {}

  // Writes the key anew; 0 or the store's error.
  uint32_t Refresh();
  // Registers devicePath as a port of the calling process; *number is its COM number.
  uint32_t Register(const std::string &devicePath, unsigned *number);
  // Takes back a port this process registered.
  uint32_t Unregister(unsigned number);
  // The device behind COMn, empty when there is no such port.
  std::string DevicePath(unsigned number);

  // Makes the key anew in a document held under the store's lock; returns the ports
  // by number. The machine's devices are read from the folder the store names under
  // serialPorts.sysClassTty, the system's by default.
  static std::map<unsigned, std::string> RefreshDocument(nlohmann::json &doc);

private:
  Host &host_;
};

// A port registered for as long as the object lives.
class ComPortRegistration {
public:
  ComPortRegistration(Host &host, const std::string &devicePath);
  ~ComPortRegistration();
  ComPortRegistration(const ComPortRegistration &) = delete;
  ComPortRegistration &operator=(const ComPortRegistration &) = delete;

  // 0 when the registration failed (Error() says why).
  unsigned Number() const { return number_; }
  uint32_t Error() const { return error_; }

private:
  Host &host_;
  unsigned number_ = 0;
  uint32_t error_ = 0;
};

// Makes this process's COM port names ("\\.\COMn") lead to the devices of the host
// kept in root.
void UseHostComPorts(const std::string &root);

} // namespace host
