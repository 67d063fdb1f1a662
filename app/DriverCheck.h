// Whether the packet-capture driver is installed, on the host the driver installer
// works on: this machine by default (the tool runs as root, or the capture helper is
// installed and this user is in its group), or the emulated Windows host named by
// --host-root or QUARN_HOST_ROOT (its service key SYSTEM\CurrentControlSet\Services\NPF
// exists).
#pragma once
#include <string>

// error, when given, receives why the check failed and what to do; notInGroup tells
// that the helper is there but this user is outside its group.
bool DriverInstalled(const std::string &hostRootOption, std::string *error = nullptr, bool *notInGroup = nullptr);
