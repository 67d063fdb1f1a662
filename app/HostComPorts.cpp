#include "app/HostComPorts.h"

#include <mutex>

#include "platform/ComDevices.h"

namespace {

std::mutex rootLock;
std::string root;

} // namespace

void UseHostComPorts(const std::string &hostRoot) {
  {
    std::lock_guard guard(rootLock);
    root = hostRoot;
  }
  platform::SetComDeviceLookup([hostRoot](unsigned number) {
    host::Host host(hostRoot);
    return host.InitError() == 0 ? host::ComPortDevice(host, number) : std::string{};
  });
}

std::string HostComPortsRoot() {
  std::lock_guard guard(rootLock);
  return root;
}

std::vector<host::ComPortEntry> HostComPorts() {
  const std::string hostRoot = HostComPortsRoot();
  if (hostRoot.empty()) return {};
  host::Host host(hostRoot);
  if (host.InitError() != 0) return {};
  return host::ListComPorts(host);
}
