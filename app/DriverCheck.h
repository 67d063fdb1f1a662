// Whether the packet-capture driver is installed: its service key
// SYSTEM\CurrentControlSet\Services\NPF exists in the host's registry. The host is the
// one the driver installer works on (--host-root, QUARN_HOST_ROOT, or the default).
#pragma once
#include <string>

inline constexpr char kDriverServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\NPF";

bool DriverInstalled(const std::string &hostRootOption);
