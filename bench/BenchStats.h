// What the timer benchmarks share: the test adapter that scripts/with_sim_netns.sh
// names, latency samples summarised as median and 99th percentile, the frame round trip
// over a bare raw socket and through the master's link layer, and the rows of the one
// table that ./quarn.sh bench prints.
#pragma once
#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "master/AdapterTable.h"

#include "master/BusMaster.h"
#include "master/Datagram.h"
#include "master/DatagramQueue.h"
#include "master/Frame.h"
#include "master/PacketDevice.h"
#include "platform/Clock.h"

struct Figures {
  double median = 0, p99 = 0;
  int lost = 0;
};

inline double Microseconds(uint64_t counts) { return double(counts) * 1e6 / double(platform::PerfFrequency()); }

inline Figures Summarise(std::vector<double> samples, int lost) {
  Figures f;
  f.lost = lost;
  if (samples.empty()) return f;
  std::sort(samples.begin(), samples.end());
  f.median = samples[samples.size() / 2];
  f.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  return f;
}

// Round trips of a 60-byte frame through the master's link layer, without its worker
// thread (the device must be bound and the thread not started).
inline Figures LinkRoundTrip(BusMaster &master, PacketDevice &device, int rounds, int warmUp = 200) {
  std::vector<double> samples;
  int lost = 0;
  Datagram d;
  for (int k = 0; k < rounds + warmUp; ++k) {
    PrepareBrd(d, 0x0130, 2); // a 60-byte frame
    const uint64_t start = platform::PerfCounter();
    QueueDatagram(master, d);
    BuildAndSendFrames(master, 0);
    master.device.lastPollTime = platform::TickCount();
    PollDevice(device);
    const uint64_t end = platform::PerfCounter();
    if (d.state != DatagramState::Received) {
      ++lost;
      if (d.queueLink.Linked()) d.queueLink.Unlink();
      continue;
    }
    if (k >= warmUp) samples.push_back(Microseconds(end - start));
  }
  return Summarise(std::move(samples), lost);
}

// The veth adapter named by the harness, listed and chosen (the performance counter
// start taken), or null with the reason printed.
inline AdapterEntry *ChooseTestAdapter(uint32_t &position) {
  const char *name = std::getenv("QUARN_TEST_ADAPTER");
  if (!name) {
    std::fprintf(stderr, "run me inside scripts/with_sim_netns.sh (it names the veth adapter)\n");
    return nullptr;
  }
  const int found = EnumerateAdapters() == 0 ? FindAdapter(name) : -1;
  if (found < 0) {
    std::fprintf(stderr, "adapter %s is not listed\n", name);
    return nullptr;
  }
  position = uint32_t(found);
  MarkAdapterChosen();
  return &Adapters().entries[position];
}

// Round trips of a 60-byte EtherCAT frame through a bare raw socket on `adapter`: the
// floor of the machine, without the capture library or the master.
inline Figures RawSocketRoundTrip(const std::string &adapter, int rounds, int warmUp = 200) {
  const int fd = socket(AF_PACKET, SOCK_RAW, htons(0x88A4));
  if (fd < 0) return {};
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(0x88A4);
  address.sll_ifindex = int(if_nametoindex(adapter.c_str()));
  if (address.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return {};
  }
  platform::MacAddress mac{};
  platform::ReadInterfaceMac(adapter, mac);
  uint8_t frame[60] = {};
  std::memset(frame, 0xFF, 6);
  std::memcpy(frame + 6, mac.data(), 6);
  frame[12] = 0x88;
  frame[13] = 0xA4;
  frame[14] = 14; // EtherCAT header: 14 bytes of datagrams, type 1
  frame[15] = 0x10;
  frame[16] = uint8_t(DatagramType::BRD);
  frame[20] = 0x30; // ADO 0x0130
  frame[21] = 0x01;
  frame[22] = 2;

  std::vector<double> samples;
  int lost = 0;
  uint8_t reply[1600];
  for (int k = 0; k < rounds + warmUp; ++k) {
    frame[17] = uint8_t(k);
    const uint64_t start = platform::PerfCounter();
    send(fd, frame, sizeof frame, 0);
    bool answered = false;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) break;
      sockaddr_ll from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
      if (n < 18 || from.sll_pkttype == PACKET_OUTGOING) continue;
      if (reply[17] != frame[17]) continue;
      answered = true;
      break;
    }
    const uint64_t end = platform::PerfCounter();
    if (!answered) {
      ++lost;
      continue;
    }
    if (k >= warmUp) samples.push_back(Microseconds(end - start));
  }
  close(fd);
  return Summarise(std::move(samples), lost);
}

// One row of the table: what was measured, then up to three figures, each a text that
// the caller has formatted (with its ratio to the frame round trip where that applies).
inline void PrintRow(const char *what, const std::string &a, const std::string &b = "",
                     const std::string &c = "") {
  std::printf("%-40s %-22s %-22s %s\n", what, a.c_str(), b.c_str(), c.c_str());
  std::fflush(stdout);
}

inline std::string Text(const char *format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// "95.6 us (5.2 x)": a latency and its ratio to the bare round trip.
inline std::string WithRatio(double us, double roundTripUs) {
  char text[64];
  if (roundTripUs > 0)
    std::snprintf(text, sizeof text, "%.1f us (%.1f x)", us, us / roundTripUs);
  else
    std::snprintf(text, sizeof text, "%.1f us", us);
  return text;
}
