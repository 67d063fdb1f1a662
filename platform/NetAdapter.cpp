/*
 * Asks the kernel about interfaces by name, through SIOCGIFHWADDR and SIOCGIFFLAGS ioctls on a
 * throwaway socket, through if_nametoindex, and through the inode of the process's network
 * namespace file. The rest formats MAC addresses and display names.
 */
#include "platform/NetAdapter.h"

#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

bool QueryInterface(const std::string &name, unsigned long request, ifreq &req) {
  // A name must leave room in ifr_name for the terminating NUL, which the memset supplies.
  if (name.empty() || name.size() >= IFNAMSIZ) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  std::memset(&req, 0, sizeof req);
  std::memcpy(req.ifr_name, name.data(), name.size());
  // The socket only carries the ioctl and is closed on every path.
  const bool ok = ::ioctl(fd, request, &req) == 0;
  ::close(fd);
  return ok;
}

} // namespace

int InterfaceIndex(const std::string &interfaceName) {
  if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) return 0;
  return int(if_nametoindex(interfaceName.c_str()));
}

uint64_t NetworkNamespaceId() {
  struct stat st {};
  return ::stat("/proc/self/ns/net", &st) == 0 ? uint64_t(st.st_ino) : 0;
}

bool ReadInterfaceMac(const std::string &interfaceName, MacAddress &mac) {
  ifreq req{};
  if (!QueryInterface(interfaceName, SIOCGIFHWADDR, req)) return false;
  // Only an Ethernet address is copied, as exactly six bytes.
  if (req.ifr_hwaddr.sa_family != ARPHRD_ETHER) return false;
  std::memcpy(mac.data(), req.ifr_hwaddr.sa_data, mac.size());
  return true;
}

int InterfaceHardwareType(const std::string &interfaceName) {
  ifreq req{};
  if (!QueryInterface(interfaceName, SIOCGIFHWADDR, req)) return -1;
  return req.ifr_hwaddr.sa_family;
}

bool InterfaceLinkUp(const std::string &interfaceName) {
  ifreq req{};
  if (!QueryInterface(interfaceName, SIOCGIFFLAGS, req)) return false;
  // Both flags are needed: IFF_UP is the administrative state and IFF_RUNNING is the carrier.
  return (req.ifr_flags & IFF_UP) && (req.ifr_flags & IFF_RUNNING);
}

std::string MacToText(const MacAddress &mac) {
  // 17 characters plus the NUL.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  return text;
}

std::string AdapterDescription(const std::string &interfaceName, const char *captureDescription,
                               const MacAddress &mac) {
  if (captureDescription && *captureDescription) return captureDescription;
  // An all-zero address counts as none, so the name appears alone, for example "eth0" instead of
  // "eth0 (…)".
  const bool hasMac = mac != MacAddress{};
  return hasMac ? interfaceName + " (" + MacToText(mac) + ")" : interfaceName;
}

} // namespace platform
