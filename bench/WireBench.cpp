// The master at wire speed, in one run over a veth pair against quarn-sim (inside
// scripts/with_sim_netns.sh --slaves 4, quarn-sim serving objects 0x5FFF of 64 bytes and
// 0x5FFE of 4 bytes on every card): the frame round trip over a bare raw socket and
// through the link layer, an idle master's passes and CPU, SDO transfers through the
// whole path a window takes (SdoUpload / SdoDownload from caller threads), and the
// process's peak resident memory. Prints rows of the table of ./quarn.sh bench.
//
//   bench_wire [ROUNDS] [CALLS] [IDLE_SECONDS]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include "bench/BenchStats.h"
#include "bench/WaitForCards.h"
#include "master/AdapterTable.h"
#include "master/MasterCounters.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/PacketDevice.h"
#include "master/RequestInterface.h"

namespace {

constexpr uint16_t kTwoBytes = 0x2000; // the card's inputs, read-only
constexpr uint16_t kLong = 0x5FFF;     // 64 bytes (quarn-sim --object)
constexpr uint16_t kFour = 0x5FFE;     // 4 bytes (quarn-sim --object)
constexpr uint16_t kCards = 4;

std::atomic<uint64_t> sends{0}; // frames the worker sent: one per pass

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double PeakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}


struct Run {
  Figures latency;
  double perSecond = 0;
};

// `threads` callers making `count` calls between them; caller t calls call(t).
Run Calls(int threads, int count, const std::function<bool(int)> &call) {
  std::vector<std::vector<double>> samples(static_cast<size_t>(threads));
  std::vector<int> failed(size_t(threads), 0);
  for (int t = 0; t < threads; ++t)
    for (int k = 0; k < 20; ++k) call(t); // warm up
  const uint64_t t0 = platform::PerfCounter();
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t)
    callers.emplace_back([&, t] {
      for (int k = 0; k < count / threads; ++k) {
        const uint64_t start = platform::PerfCounter();
        if (!call(t)) {
          ++failed[size_t(t)];
          continue;
        }
        samples[size_t(t)].push_back(Microseconds(platform::PerfCounter() - start));
      }
    });
  for (std::thread &c : callers) c.join();
  Run run;
  run.perSecond = double(count / threads * threads) / (Microseconds(platform::PerfCounter() - t0) / 1e6);
  std::vector<double> all;
  int lost = 0;
  for (int t = 0; t < threads; ++t) {
    all.insert(all.end(), samples[size_t(t)].begin(), samples[size_t(t)].end());
    lost += failed[size_t(t)];
  }
  run.latency = Summarise(std::move(all), lost);
  return run;
}

void PrintRun(const char *what, const Run &run, double roundTripUs) {
  std::string rate = Text("%.0f calls/s", run.perSecond);
  if (run.latency.lost) rate += Text(", %.0f failed", run.latency.lost);
  PrintRow(what, WithRatio(run.latency.median, roundTripUs), WithRatio(run.latency.p99, roundTripUs), rate);
}

} // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 4000;
  const double idleSeconds = argc > 3 ? std::atof(argv[3]) : 3.0;
  uint32_t position = 0;
  AdapterEntry *entry = ChooseTestAdapter(position);
  if (!entry) return 2;
  const std::string adapter = entry->name;

  const Figures raw = RawSocketRoundTrip(adapter, rounds);
  const double rtt = raw.median;
  PrintRow("frame round trip, bare raw socket", WithRatio(raw.median, rtt), WithRatio(raw.p99, rtt),
           Text("%.0f lost", raw.lost));

  if (InitMasterModule(entry->mac) != 0) return 1;
  BusMaster &master = *Module().master;
  PacketDevice &device = FillCaptureDevice(*entry, position);
  auto send = device.send;
  device.send = [send](FrameBuffer &buffer, PacketDevice &d) {
    sends.fetch_add(1, std::memory_order_relaxed);
    return send(buffer, d);
  };
  if (BindDeviceToMaster(device) != 0) return 1;
  const Figures link = LinkRoundTrip(master, device, rounds);
  PrintRow("frame round trip, link layer", WithRatio(link.median, rtt), WithRatio(link.p99, rtt),
           Text("%.0f lost", link.lost));

  if (StartMasterThread(master) != 0) return 1;
  if (!WaitForCards(master, kCards)) {
    ClearMaster(master);
    return 1;
  }
  platform::SleepMs(300);
  const uint64_t sends0 = sends.load();
  const double cpu0 = CpuSeconds();
  const uint64_t t0 = platform::PerfCounter();
  platform::SleepMs(uint32_t(idleSeconds * 1000));
  const double wall = Microseconds(platform::PerfCounter() - t0) / 1e6;
  const double cpu = CpuSeconds() - cpu0;
  PrintRow("idle master", Text("%.2f %% of one core", cpu / wall * 100), "",
           Text("%.0f passes/s", double(sends.load() - sends0) / wall));

  // The master's counters on the I/O path: two per round trip (a frame sent, a frame
  // received), each a relaxed load and store: their cost per frame, beside the round trip.
  {
    MasterCounters probe;
    constexpr int kAdds = 20000000;
    const uint64_t a = platform::PerfCounter();
    for (int i = 0; i < kAdds; ++i) {
      probe.framesSent.Add();
      probe.framesReceived.Add();
    }
    const double nsPerFrame = Microseconds(platform::PerfCounter() - a) * 1000.0 / kAdds;
    const MasterCountersSnapshot counted = Snapshot(master.counters);
    PrintRow("master counters, per frame", Text("%.2f ns", nsPerFrame),
             Text("%.4f %% of the link round trip", link.median > 0 ? nsPerFrame / (link.median * 1000.0) * 100 : 0.0),
             Text("%.0f frames counted", double(counted.framesSent)));
  }

  auto upload = [&](uint16_t position, uint16_t index, uint32_t size) {
    uint8_t value[64];
    uint32_t count = 0, abort = 0;
    return SdoUpload(master, position, index, 0, value, size, count, abort) == 0 && count == size;
  };
  const Run one = Calls(1, calls, [&](int) { return upload(0, kTwoBytes, 2); });
  PrintRun("expedited upload, 1 caller", one, rtt);
  // Beside the runs of several callers: what the master lost and sent again meanwhile
  // (on a lossless link both are 0: a pass of several frames takes every answer).
  const auto lostRow = [&](const char *what, const MasterCountersSnapshot &a) {
    const MasterCountersSnapshot b = Snapshot(master.counters);
    PrintRow(what, Text("%llu timed out", static_cast<unsigned long long>(b.datagramsTimedOut - a.datagramsTimedOut)),
             Text("%llu repeated", static_cast<unsigned long long>(b.datagramsRepeated - a.datagramsRepeated)), "");
  };
  MasterCountersSnapshot mark = Snapshot(master.counters);
  const Run sameCard = Calls(4, calls, [&](int) { return upload(0, kTwoBytes, 2); });
  PrintRun("expedited upload, 4 callers, one card", sameCard, rtt);
  lostRow("  datagrams, 4 callers, one card", mark);
  mark = Snapshot(master.counters);
  const Run spread = Calls(4, calls, [&](int t) { return upload(uint16_t(t), kTwoBytes, 2); });
  PrintRun("expedited upload, 4 callers, 4 cards", spread, rtt);
  lostRow("  datagrams, 4 callers, 4 cards", mark);
  const Run longer = Calls(1, calls / 2, [&](int) { return upload(0, kLong, 64); });
  PrintRun("64-byte upload, 1 caller", longer, rtt);
  uint32_t written = 0;
  const Run download = Calls(1, calls / 2, [&](int) {
    uint32_t abort = 0;
    ++written;
    return SdoDownload(master, 0, kFour, 0, reinterpret_cast<const uint8_t *>(&written), 4, abort) == 0;
  });
  PrintRun("expedited download, 1 caller", download, rtt);
  ClearMaster(master);
  CloseAllAdapters();

  PrintRow("peak resident memory of the master", Text("%.1f MiB", PeakResidentMiB()));

  // The targets, from the figures of this run.
  std::printf("\ntargets: upload median %.1f x the raw round trip (at most 15 x); 4 cards %.1f x the calls/s of 1 "
              "caller (at least 3 x); idle master %.2f %% of one core (at most 5 %%)\n",
              rtt > 0 ? one.latency.median / rtt : 0.0, one.perSecond > 0 ? spread.perSecond / one.perSecond : 0.0,
              cpu / wall * 100);
  const int failures = one.latency.lost + sameCard.latency.lost + spread.latency.lost + longer.latency.lost +
                       download.latency.lost;
  return failures == 0 && rtt > 0 ? 0 : 1;
}
