#include "capture/EtherCatSocket.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace capture {
namespace {

// ld pkttype; outgoing -> drop; ld ifindex; another interface -> drop; ldh [12];
// 0x88A4 -> accept; drop. The socket is bound to the EtherType and the interface too;
// the filter, locked, also holds while it is unbound and should whoever receives the
// socket rebind it to another interface or every EtherType: it then still reads only
// EtherCAT frames arriving on this one interface.
std::array<sock_filter, 8> Program(int interfaceIndex) {
  return {{
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, uint32_t(SKF_AD_OFF + SKF_AD_PKTTYPE)},
      {BPF_JMP | BPF_JEQ | BPF_K, 5, 0, PACKET_OUTGOING},
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, uint32_t(SKF_AD_OFF + SKF_AD_IFINDEX)},
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 3, uint32_t(interfaceIndex)},
      {BPF_LD | BPF_H | BPF_ABS, 0, 0, 12},
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, kEtherTypeEtherCat},
      {BPF_RET | BPF_K, 0, 0, 0x40000},
      {BPF_RET | BPF_K, 0, 0, 0},
  }};
}

int Fail(int fd, const char *step, std::string *error, int *errnoOut) {
  const int saved = errno;
  if (fd >= 0) ::close(fd);
  if (error) *error = std::string(step) + ": " + std::strerror(saved);
  if (errnoOut) *errnoOut = saved;
  return -1;
}

} // namespace

int OpenEtherCatSocket(int interfaceIndex, std::string *error, int *errnoOut) {
  // Protocol 0: nothing is queued before the filter is in place and the socket bound.
  const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(fd, "raw packet socket", error, errnoOut);
  std::array<sock_filter, 8> instructions = Program(interfaceIndex);
  sock_fprog program{static_cast<unsigned short>(instructions.size()), instructions.data()};
  if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
    return Fail(fd, "kernel filter", error, errnoOut);
  // Whoever receives the socket cannot take the filter off or replace it.
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_LOCK_FILTER, &one, sizeof one) != 0)
    return Fail(fd, "locking the kernel filter", error, errnoOut);
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(kEtherTypeEtherCat);
  address.sll_ifindex = interfaceIndex;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    return Fail(fd, "binding to the interface", error, errnoOut);
  return fd;
}

} // namespace capture
