// What the operating system tells about a network interface: its current MAC address,
// whether its link is up, and a display description for adapter lists.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace platform {

using MacAddress = std::array<uint8_t, 6>;

// The address the interface writes as source into the frames it sends. False when the
// interface has none or cannot be queried.
bool ReadInterfaceMac(const std::string &interfaceName, MacAddress &mac);

// The interface's hardware type (the ARPHRD_ value: 1 for Ethernet, 772 loopback, ...),
// or -1 when the name is no network interface of this machine (the capture library also
// lists pseudo-devices such as "any", netfilter, D-Bus, USB or Bluetooth monitors).
int InterfaceHardwareType(const std::string &interfaceName);
inline constexpr int kHardwareEthernet = 1;

// Whether the interface is up and has carrier.
bool InterfaceLinkUp(const std::string &interfaceName);

// The kernel's index of the interface in this network namespace, 0 when there is none.
int InterfaceIndex(const std::string &interfaceName);

// The identity of this process's network namespace (the inode of its namespace file),
// so that an interface is named by (namespace, index) across processes. 0 when unknown.
uint64_t NetworkNamespaceId();

// "aa:bb:cc:dd:ee:ff"
std::string MacToText(const MacAddress &mac);

// The capture library's description when it has one, else the interface name with its
// MAC address, so that no adapter is listed without a name.
std::string AdapterDescription(const std::string &interfaceName, const char *captureDescription,
                               const MacAddress &mac);

} // namespace platform
