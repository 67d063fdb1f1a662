// The serial ports of the host the tool runs on. The program names its host once at
// start; from then on opening "\\.\COMn" finds the device in that host's serial device
// map, and the serial page lists the map's ports.
#pragma once
#include <string>
#include <vector>

struct ComPortEntry {
  std::string device; // the value's name: the device's path
  std::string port;   // its data, "COMn"
};

// Uses the host in `hostRoot` for the COM ports of this process.
void UseHostComPorts(const std::string &hostRoot);
// The host root in use; empty before UseHostComPorts.
std::string HostComPortsRoot();
// The map's ports, in its order; empty without a host or a map.
std::vector<ComPortEntry> HostComPorts();
