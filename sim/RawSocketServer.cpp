#include "sim/RawSocketServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace sim {
namespace {

constexpr uint16_t kEtherTypeEtherCat = 0x88A4;
// Larger than any Ethernet frame, so that a frame that does not fit shows as truncated.
constexpr size_t kReceiveBuffer = 2048;

std::string Reason(const std::string &what) { return what + ": " + std::strerror(errno); }

} // namespace

RawSocketServer::~RawSocketServer() {
  if (socket_ >= 0) close(socket_);
}

std::string RawSocketServer::Open(const std::string &interfaceName) {
  interfaceIndex_ = int(if_nametoindex(interfaceName.c_str()));
  if (interfaceIndex_ == 0) return "there is no network interface named " + interfaceName;
  socket_ = socket(AF_PACKET, SOCK_RAW, htons(kEtherTypeEtherCat));
  if (socket_ < 0) {
    if (errno == EPERM || errno == EACCES)
      return Reason("cannot open a raw socket (root or CAP_NET_RAW is needed)");
    return Reason("cannot open a raw socket");
  }
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(kEtherTypeEtherCat);
  address.sll_ifindex = interfaceIndex_;
  if (bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    return Reason("cannot bind the raw socket to " + interfaceName);
  // A wake-up now and then closes the gap between testing the stop flag and blocking in
  // recv, where a signal would otherwise be missed; frames still wake it at once.
  timeval wakeUp{0, 200 * 1000};
  setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wakeUp, sizeof wakeUp);
  return {};
}

void RawSocketServer::Serve(const std::atomic<bool> &stop) {
  std::vector<uint8_t> frame(kReceiveBuffer);
  while (!stop.load()) {
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    const ssize_t length =
        recvfrom(socket_, frame.data(), frame.size(), MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (length < 0) continue; // a signal, the wake-up, or a transient error
    if (size_t(length) > frame.size()) continue;
    // Like a slave controller, every EtherCAT frame that comes in is processed, whatever
    // its source address; only our own answers, seen again as outgoing, are not requests.
    if (from.sll_pkttype == PACKET_OUTGOING) continue;
    if (length < ETH_HLEN) continue;
    if (loss_ && loss_->Lose(LinkDirection::ToSlaves)) continue;
    const auto answer = segment_.Answer(std::span<const uint8_t>(frame.data(), size_t(length)));
    if (!answer) continue;
    if (loss_ && loss_->Lose(LinkDirection::ToMaster)) continue;
    // A lost answer is what a real line does too: the master times the datagrams out.
    send(socket_, answer->data(), answer->size(), 0);
  }
}

} // namespace sim
