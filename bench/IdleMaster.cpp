// Passes per second of the worker thread with an idle master watching a simulated bus
// over a veth pair, and the CPU time each pass costs. Run inside
// scripts/with_sim_netns.sh, which names the adapter.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <time.h>

#include "bench/BenchStats.h"
#include "master/AdapterTable.h"
#include "master/IoCycle.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/PacketDevice.h"
#include "platform/Clock.h"

namespace {

// Counts the worker's passes by the frames it sends: an idle pass sends one broadcast.
std::atomic<uint64_t> sends{0};

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char **argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  uint32_t position = 0;
  AdapterEntry *chosen = ChooseTestAdapter(position);
  if (!chosen) return 2;
  AdapterEntry &entry = *chosen;
  const char *adapter = entry.name.c_str();
  if (InitMasterModule(entry.mac) != 0) return 1;
  BusMaster &master = *Module().master;
  PacketDevice &device = FillCaptureDevice(entry, position);
  auto send = device.send;
  device.send = [send](FrameBuffer &buffer, PacketDevice &d) {
    sends.fetch_add(1, std::memory_order_relaxed);
    return send(buffer, d);
  };
  if (AttachDeviceToMaster(device) != 0) {
    std::fprintf(stderr, "cannot open %s\n", adapter);
    return 1;
  }
  platform::SleepMs(200); // settle: the first passes find the bus
  const uint64_t sends0 = sends.load();
  const double cpu0 = CpuSeconds();
  const uint64_t t0 = platform::PerfCounter();
  platform::SleepMs(uint32_t(seconds * 1000));
  const double wall = double(platform::PerfCounter() - t0) / double(platform::PerfFrequency());
  const double cpu = CpuSeconds() - cpu0;
  const double passes = double(sends.load() - sends0);
  ClearMaster(master);
  std::printf("idle master on %s against quarn-sim for %.1f s\n", adapter, wall);
  std::printf("  passes per second:   %.0f\n", passes / wall);
  std::printf("  CPU time per pass:   %.1f us (%.1f%% of one core)\n", cpu / passes * 1e6, cpu / wall * 100);
  CloseAllAdapters();
  return 0;
}
