#include "app/DriverCheck.h"

#include "platform/host/Host.h"
#include "platform/host/HostRoot.h"
#include "platform/host/Registry.h"

bool DriverInstalled(const std::string &hostRootOption) {
  host::Host host(host::ResolveHostRoot(hostRootOption));
  if (host.InitError() != 0) return false;
  return host::Registry(host).OpenKey(kDriverServiceKey) == 0;
}
