// Round trip of a 60-byte EtherCAT frame over a veth pair to quarn-sim: once through the
// master's link layer (capture library), once through a bare raw socket, the floor of
// the machine. Run inside scripts/with_sim_netns.sh, which names the adapter.
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "bench/BenchStats.h"
#include "master/AdapterTable.h"
#include "master/BusMaster.h"
#include "master/Datagram.h"
#include "master/DatagramQueue.h"
#include "master/Frame.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/PacketDevice.h"
#include "platform/Clock.h"

namespace {

// These rounds are excluded from the samples. ThroughRawSocket sends rounds + kWarmUp frames in
// total.
constexpr int kWarmUp = 200;

// If any setup step fails, the function returns an empty Figures. ClearMaster releases the master
// before main closes the adapters and opens the raw socket, so the two measurements never share
// the adapter.
Figures ThroughLinkLayer(AdapterEntry &entry, uint32_t position, int rounds) {
  if (InitMasterModule(entry.mac) != 0) return {};
  BusMaster &master = *Module().master;
  if (BindDeviceToMaster(FillCaptureDevice(entry, position)) != 0) return {};
  const Figures figures = LinkRoundTrip(master, ThePacketDevice(), rounds, kWarmUp);
  ClearMaster(master);
  return figures;
}

Figures ThroughRawSocket(const std::string &adapter, int rounds) {
  // Binding to the EtherCAT ethertype 0x88A4 means the socket receives only frames of that type.
  const int fd = socket(AF_PACKET, SOCK_RAW, htons(0x88A4));
  if (fd < 0) return {};
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(0x88A4);
  // if_nametoindex returns 0 for an unknown name, and the next line rejects that.
  address.sll_ifindex = int(if_nametoindex(adapter.c_str()));
  if (address.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return {};
  }
  platform::MacAddress mac{};
  platform::ReadInterfaceMac(adapter, mac);
  // 60 bytes is the minimum Ethernet frame without its checksum. The headers, the datagram, 2 data
  // bytes and the working counter fill 30 bytes, and zeros pad the rest.
  uint8_t frame[60] = {};
  // The frame goes to the broadcast destination, with the adapter's own address as its source.
  std::memset(frame, 0xFF, 6);
  std::memcpy(frame + 6, mac.data(), 6);
  frame[12] = 0x88;
  frame[13] = 0xA4;
  frame[14] = 14; // EtherCAT header: 14 bytes of datagrams, type 1
  frame[15] = 0x10;
  // The datagram's length field asks for 2 data bytes.
  frame[16] = uint8_t(DatagramType::BRD);
  frame[20] = 0x30; // ADO 0x0130
  frame[21] = 0x01;
  frame[22] = 2;

  std::vector<double> samples;
  int lost = 0;
  uint8_t reply[1600];
  for (int k = 0; k < rounds + kWarmUp; ++k) {
    frame[17] = uint8_t(k);
    const uint64_t start = platform::PerfCounter();
    send(fd, frame, sizeof frame, 0);
    bool answered = false;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // If no frame arrives within 100 ms, the round counts as lost.
      if (poll(&p, 1, 100) <= 0) break;
      sockaddr_ll from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
      // The check skips truncated frames and the socket's copy of its own transmission. It also
      // skips frames whose first source-address byte lacks the locally administered bit (0x02),
      // which an EtherCAT slave sets on frames it has processed.
      if (n < 18 || from.sll_pkttype == PACKET_OUTGOING || !(reply[6] & 0x02)) continue;
      if (reply[17] != frame[17]) continue;
      answered = true;
      break;
    }
    const uint64_t end = platform::PerfCounter();
    // Losses during the warm-up rounds are counted too, but those rounds never add a sample.
    if (!answered) {
      ++lost;
      continue;
    }
    if (k >= kWarmUp) samples.push_back(Microseconds(end - start));
  }
  close(fd);
  return Summarise(std::move(samples), lost);
}

} // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
  uint32_t position = 0;
  // When no adapter is found, the program exits with status 2, which keeps this case apart from a
  // failed measurement (status 1).
  AdapterEntry *entry = ChooseTestAdapter(position);
  if (!entry) return 2;
  // The name is copied so the raw-socket measurement can still use it after CloseAllAdapters.
  const std::string adapter = entry->name;
  const Figures link = ThroughLinkLayer(*entry, position, rounds);
  CloseAllAdapters();
  const Figures raw = ThroughRawSocket(adapter, rounds);
  std::printf("60-byte frame round trip over %s against quarn-sim, %d rounds each\n", adapter.c_str(), rounds);
  std::printf("  %-28s median %8.1f us   p99 %8.1f us   lost %d\n", "link layer (capture):", link.median, link.p99,
              link.lost);
  std::printf("  %-28s median %8.1f us   p99 %8.1f us   lost %d\n", "bare raw socket (floor):", raw.median, raw.p99,
              raw.lost);
  // The ratio is printed only when the raw median is positive, which avoids dividing by zero.
  if (raw.median > 0)
    std::printf("  ratio link/raw: median %.2f   p99 %.2f\n", link.median / raw.median, link.p99 / raw.p99);
  // The run succeeds only if both paths produced a positive median.
  return link.median > 0 && raw.median > 0 ? 0 : 1;
}
