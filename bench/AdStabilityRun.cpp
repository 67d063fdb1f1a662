// An AD stability run as the AD page makes it: one analog input read again and again
// through SdoUpload, as fast as the transfers allow, against a simulated Quarn card in
// the process or over a veth pair (inside scripts/with_sim_netns.sh, against quarn-sim).
// Printed: samples per second of the run, the median time of one SDO upload measured in
// the same run, and the ratio of the time per sample to it (1.0: a sample costs exactly
// one transfer).
//
//   bench_ad_stability --in-process [SAMPLES]
//   bench_ad_stability [SAMPLES]           (over the adapter named in QUARN_TEST_ADAPTER)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BenchStats.h"
#include "bench/WaitForCards.h"
#include "master/AdapterTable.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/RequestInterface.h"
#include "panels/AdStability.h"
#include "panels/CardLink.h"
#include "panels/CardObjects.h"
#include "sim/InProcessLink.h"
#include "sim/QuarnCard.h"
#include "sim/Segment.h"

namespace {

constexpr platform::MacAddress kInProcessMac{0x00, 0x1B, 0x21, 0, 0, 2};
constexpr int kRuns = 3;


int Measure(PacketDevice &device, const char *where, int samples) {
  BusMaster &master = *Module().master;
  if (BindDeviceToMaster(device) != 0 || StartMasterThread(master) != 0 || !WaitForCards(master, 1)) return 1;
  MasterCardLink card(master, 0);
  std::printf("AD stability run of %d samples on AD1 (object 0x2010, 2 bytes), %s\n", samples, where);

  int failures = 0;
  for (int run = 1; run <= kRuns; ++run) {
    // One upload at a time, as the run makes them, for the transfer's own time.
    std::vector<double> single;
    for (int k = 0; k < samples / 4 + 20; ++k) {
      const uint64_t start = platform::PerfCounter();
      const bool ok = card.Read(OBJ_AD1.index, OBJ_AD1.subindex, OBJ_AD1.readSize).has_value();
      if (k >= 20 && ok) single.push_back(Microseconds(platform::PerfCounter() - start));
    }
    const Figures sdo = Summarise(std::move(single), 0);

    std::atomic<bool> stop{false};
    const uint64_t t0 = platform::PerfCounter();
    const AdRun result = RunAdStability(card, 0, samples, stop);
    const double seconds = Microseconds(platform::PerfCounter() - t0) / 1e6;
    const std::optional<AdStatistics> stats = AdRunStatistics(result);
    if (!stats || stats->count != samples) ++failures;
    const double perSecond = samples / seconds;
    const double perSampleUs = seconds * 1e6 / samples;
    std::printf("  run %d: %8.0f samples/s   %7.1f us per sample   one SDO upload median %7.1f us (p99 %7.1f)"
                "   ratio %.2f\n",
                run, perSecond, perSampleUs, sdo.median, sdo.p99, sdo.median > 0 ? perSampleUs / sdo.median : 0.0);
  }
  ClearMaster(master);
  return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  const bool inProcess = argc > 1 && std::strcmp(argv[1], "--in-process") == 0;
  const int samples = std::atoi(argc > (inProcess ? 2 : 1) ? argv[inProcess ? 2 : 1] : "2000");
  if (samples <= 0) return 2;

  if (inProcess) {
    sim::Segment segment(0);
    segment.Plug(0, sim::MakeQuarnCard());
    sim::InProcessLink link(segment);
    if (InitMasterModule(kInProcessMac) != 0) return 1;
    link.Fill(ThePacketDevice(), kInProcessMac);
    return Measure(ThePacketDevice(), "a simulated Quarn card in the process", samples);
  }
  uint32_t position = 0;
  AdapterEntry *entry = ChooseTestAdapter(position);
  if (!entry) return 2;
  if (InitMasterModule(entry->mac) != 0) return 1;
  const int rc = Measure(FillCaptureDevice(*entry, position), "a Quarn card of quarn-sim over a veth pair", samples);
  CloseAllAdapters();
  return rc;
}
