/*
 * Decides whether a name may be captured on. The name must be plain and must resolve to an index
 * in this network namespace, and the interface must be queryable, not a loopback, and of Ethernet
 * hardware type. Each refusal carries a problem code and a message for the user; the index is
 * returned only with loopback and non-Ethernet refusals and on success.
 */
#include "capture/InterfaceCheck.h"

#include <cstring>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace capture {
namespace {

CheckedInterface Refuse(InterfaceProblem problem, std::string message, int index = 0) {
  return {problem, index, std::move(message)};
}

} // namespace

bool PlainInterfaceName(std::string_view name) {
  // IFNAMSIZ counts the terminating zero, so at most 15 characters pass.
  if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == ".." || name[0] == '-') return false;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

CheckedInterface CheckInterface(std::string_view name) {
  if (!PlainInterfaceName(name))
    return Refuse(InterfaceProblem::BadName, "not an interface name (letters, digits, '.', '_' and '-', at most " +
                                                 std::to_string(IFNAMSIZ - 1) + " of them)");
  const std::string text(name);
  const unsigned index = if_nametoindex(text.c_str());
  if (index == 0) return Refuse(InterfaceProblem::Missing, "no interface " + text + " in this network namespace");
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return Refuse(InterfaceProblem::QueryFailed, "the interface " + text + " cannot be queried");
  ifreq request{};
  // No terminator is copied: the zeroed request and the length limit leave one in place.
  std::memcpy(request.ifr_name, text.data(), text.size());
  const bool flagsRead = ::ioctl(probe, SIOCGIFFLAGS, &request) == 0;
  // The flags are read before the second ioctl, which overwrites the same union in the request.
  const short flags = request.ifr_flags;
  const bool typeRead = flagsRead && ::ioctl(probe, SIOCGIFHWADDR, &request) == 0;
  ::close(probe);
  if (!typeRead) return Refuse(InterfaceProblem::QueryFailed, "the interface " + text + " cannot be queried");
  if (flags & IFF_LOOPBACK) return Refuse(InterfaceProblem::Loopback, text + " is a loopback interface", int(index));
  if (request.ifr_hwaddr.sa_family != ARPHRD_ETHER)
    return Refuse(InterfaceProblem::NotEthernet, text + " is not an Ethernet interface", int(index));
  return {InterfaceProblem::None, int(index), {}};
}

} // namespace capture
