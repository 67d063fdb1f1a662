// AD samples per second of an AD stability run (the page's read loop on AD1) against a
// simulated Quarn card, with the time of one SDO upload of the same object measured in
// the same run: a run is a row of uploads, so its samples per second are set by that
// time, and the ratio shows what the loop adds to it.
//
//   bench_ad_stability --in-process [SAMPLES]
//   bench_ad_stability [SAMPLES]         (over the adapter named in QUARN_TEST_ADAPTER)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BenchStats.h"
#include "bus/BusSettled.h"
#include "master/AdapterTable.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/RequestInterface.h"
#include "panels/AdStability.h"
#include "panels/CardLink.h"
#include "sim/InProcessLink.h"
#include "sim/QuarnCard.h"
#include "sim/Segment.h"

namespace {

constexpr platform::MacAddress kInProcessMac{0x00, 0x1B, 0x21, 0, 0, 1};

bool WaitForCard(BusMaster &master) {
  for (int i = 0; i < 20000; ++i) {
    {
      platform::MutexGuard guard(*master.masterLock);
      if (master.slaveCount >= 1 && BusSettled(master)) return true;
    }
    platform::SleepMs(1);
  }
  std::fprintf(stderr, "the scan did not bring the card to PREOP\n");
  return false;
}

int Measure(PacketDevice &device, const char *where, int samples) {
  BusMaster &master = *Module().master;
  if (BindDeviceToMaster(device) != 0 || StartMasterThread(master) != 0 || !WaitForCard(master)) return 1;
  MasterCardLink card(master, 0);
  const std::atomic<bool> stop{false};
  RunAdStability(card, 0, 50, stop); // warm up

  std::vector<double> uploads;
  int failed = 0;
  for (int k = 0; k < samples; ++k) {
    const uint64_t start = platform::PerfCounter();
    if (card.Read(0x2010, 0, 2))
      uploads.push_back(Microseconds(platform::PerfCounter() - start));
    else
      ++failed;
  }
  const Figures upload = Summarise(std::move(uploads), failed);

  const uint64_t t0 = platform::PerfCounter();
  const AdRun run = RunAdStability(card, 0, samples, stop);
  const double seconds = Microseconds(platform::PerfCounter() - t0) / 1e6;
  const std::optional<AdStatistics> stats = AdRunStatistics(run);
  ClearMaster(master);
  if (!stats || stats->count != samples) return 1;

  const double perSecond = samples / seconds;
  std::printf("AD stability run of %d samples on AD1, %s\n", samples, where);
  std::printf("  one SDO upload of 0x2010:      median %8.1f us   p99 %8.1f us   failed %d\n", upload.median,
              upload.p99, upload.lost);
  std::printf("  AD run:                        %8.0f samples/s   %8.1f us per sample   ratio to one upload %.2f\n",
              perSecond, 1e6 / perSecond, (1e6 / perSecond) / upload.median);
  std::printf("  run statistics:                mean %.2f   min %d   max %d\n", stats->mean, stats->min, stats->max);
  return upload.lost == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  const bool inProcess = argc > 1 && std::strcmp(argv[1], "--in-process") == 0;
  const int samples = std::atoi(argc > (inProcess ? 2 : 1) ? argv[inProcess ? 2 : 1] : "2000");
  if (samples <= 0) return 2;

  if (inProcess) {
    sim::Segment segment(0);
    sim::QuarnCardConfig config;
    segment.Plug(0, sim::MakeQuarnCard(config));
    sim::InProcessLink link(segment);
    if (InitMasterModule(kInProcessMac) != 0) return 1;
    link.Fill(ThePacketDevice(), kInProcessMac);
    return Measure(ThePacketDevice(), "a simulated card in the process", samples);
  }
  uint32_t position = 0;
  AdapterEntry *entry = ChooseTestAdapter(position);
  if (!entry) return 2;
  if (InitMasterModule(entry->mac) != 0) return 1;
  const int rc = Measure(FillCaptureDevice(*entry, position), "a simulated card of quarn-sim over a veth pair", samples);
  CloseAllAdapters();
  return rc;
}
