// Which host the installer and the test tool's driver check work on. By default this
// very Linux machine, where the "driver" is the installed capture helper; the emulated Windows host kept in a folder whenever a host root is named
// (--host-root DIR, else the environment variable QUARN_HOST_ROOT), for tests and
// demonstrations.
#pragma once
#include <string>

namespace host {

struct HostChoice {
  bool emulated = false; // a host root was named
  std::string root;      // the emulated host's folder
};

// hostRootOption: the value of --host-root, empty when not given.
HostChoice ChooseHost(const std::string &hostRootOption = {});

// The test tool's driver check, before it shows any window:
// - emulated host: the service key SYSTEM\CurrentControlSet\Services\NPF exists;
// - this machine: the process runs as root, or the capture helper is installed as it
//   must be and this user may run it (else *notInGroup tells that it is only that).
// False when the driver is not installed or the check cannot be made; *error (if
// given) then says which and what to do. Writes nothing anywhere.
bool CaptureDriverInstalled(const HostChoice &choice, std::string *error, bool *notInGroup = nullptr);

} // namespace host
