// What the timer benchmarks share: the test adapter that scripts/with_sim_netns.sh
// names, latency samples summarised as median and 99th percentile, and the link
// layer's frame round trip measured on a bound master.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
