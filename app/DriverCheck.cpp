/*
 * Picks the host from the option, then asks that host whether the capture driver is installed.
 */
#include "app/DriverCheck.h"

#include "platform/host/HostChoice.h"

bool DriverInstalled(const std::string &hostRootOption, std::string *error, bool *notInGroup) {
  return host::CaptureDriverInstalled(host::ChooseHost(hostRootOption), error, notInGroup);
}
