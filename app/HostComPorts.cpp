/*
 * Keeps the chosen host root for the whole process and lists the serial ports named in that host's
 * registry key.
 */
#include "app/HostComPorts.h"

#include <mutex>
#include <utility>

#include "platform/host/Host.h"
#include "platform/host/Registry.h"
#include "platform/host/SerialPorts.h"

namespace {

// Guards root, because the root is set once while readers may run on other threads.
std::mutex rootLock;
std::string root;

} // namespace

void UseHostComPorts(const std::string &hostRoot) {
  {
    std::lock_guard guard(rootLock);
    root = hostRoot;
  }
  host::UseHostComPorts(hostRoot);
}

std::string HostComPortsRoot() {
  std::lock_guard guard(rootLock);
  return root;
}

// Copies the root under the lock and then works without the lock. An empty root, a host that fails
// to start or a failed enumeration each give an empty list. Only string values are kept.
std::vector<ComPortEntry> HostComPorts() {
  const std::string hostRoot = HostComPortsRoot();
  if (hostRoot.empty()) return {};
  host::Host host(hostRoot);
  if (host.InitError() != 0) return {};
  // Reading the key makes it anew from the machine's devices and the registered ports.
  std::vector<std::pair<std::string, host::RegValue>> values;
  if (host::Registry(host).EnumValues(host::kSerialCommKey, &values) != 0) return {};
  std::vector<ComPortEntry> ports;
  for (auto &[name, value] : values)
    if (value.type == host::RegType::String) ports.push_back({name, value.text});
  return ports;
}
