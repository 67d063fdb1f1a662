// The names of the PC's serial ports, "COM1", "COM2", ..., and the devices behind them.
// Which device a COM number stands for is the host's business (its serial device map);
// the host installs its lookup here, and the serial layer asks it when a program opens
// "\\.\COMn" or "COMn".
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The device path of port `number`, or empty when the host has no such port.
using ComDeviceLookup = std::function<std::string(unsigned number)>;

// Replaces the process's lookup; an empty one means no ports at all.
void SetComDeviceLookup(ComDeviceLookup lookup);

// The number in "\\.\COM12" or "COM12" (letter case ignored); nothing for other names.
std::optional<unsigned> ComNumber(std::string_view name);

// The device behind a COM name, empty when it is not a COM name or the port does not exist.
std::string ComDevicePath(std::string_view name);

} // namespace platform
