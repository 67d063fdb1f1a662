// Whether the packet-capture driver is installed, on the host the driver installer
// works on: this machine by default (the tool may capture: it runs as root or carries
// cap_net_raw and cap_net_admin), or the emulated Windows host named by --host-root or
// QUARN_HOST_ROOT (its service key SYSTEM\CurrentControlSet\Services\NPF exists).
#pragma once
#include <string>

// error, when given, receives why the check failed, for a diagnostic line.
bool DriverInstalled(const std::string &hostRootOption, std::string *error = nullptr);
