// Which host the installer and the test tool's driver check work on. By default this
// very Linux machine, where the "driver" is the capture permission of the tool's
// programs; the emulated Windows host kept in a folder whenever a host root is named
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
// - this machine: the process runs as root, or program carries cap_net_raw and
//   cap_net_admin (permitted and effective). program is the running program when
//   empty.
// False when the driver is not installed or the check cannot be made; *error (if
// given) then says which, for a diagnostic line. Writes nothing anywhere.
bool CaptureDriverInstalled(const HostChoice &choice, std::string *error, const std::string &program = {});

} // namespace host
