// Expedited 2-byte SDO uploads through the whole path a window takes: SdoUpload from
// caller threads, the slave's request machine and CoE machine on ring datagrams, the
// worker thread, and simulated cards found by the bus scan, either in the process or
// over a veth pair (inside scripts/with_sim_netns.sh, against quarn-sim).
//
//   bench_sdo_upload --in-process [COUNT]
//   bench_sdo_upload [COUNT]            (over the adapter named in QUARN_TEST_ADAPTER)
//
// Measured with one caller thread, with four threads on the same card, and, when the
// segment has four cards, with one thread per card.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/BenchStats.h"
#include "bench/WaitForCards.h"
#include "master/AdapterTable.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/RequestInterface.h"
#include "sim/CoeSlave.h"
#include "sim/InProcessLink.h"
#include "sim/Segment.h"

namespace {

constexpr platform::MacAddress kInProcessMac{0x00, 0x1B, 0x21, 0, 0, 1};
constexpr uint16_t kObject = 0x2000; // two bytes on the test slave and on the card
constexpr int kCards = 4;

bool Upload(BusMaster &master, uint16_t position) {
  uint8_t value[2];
  uint32_t count = 0, abort = 0;
  return SdoUpload(master, position, kObject, 0, value, sizeof value, count, abort) == 0 && count == 2;
}


struct Run {
  Figures latency;
  double perSecond = 0;
};

// `threads` callers, each making `count / threads` uploads; thread t talks to the card
// at position positionOf(t).
template <typename PositionOf> Run Uploads(BusMaster &master, int threads, int count, PositionOf positionOf) {
  std::vector<std::vector<double>> samples(static_cast<size_t>(threads));
  std::vector<int> failed(size_t(threads), 0);
  for (int t = 0; t < threads; ++t)
    for (int k = 0; k < 20; ++k) Upload(master, positionOf(t)); // warm up
  const uint64_t t0 = platform::PerfCounter();
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t)
    callers.emplace_back([&, t] {
      for (int k = 0; k < count / threads; ++k) {
        const uint64_t start = platform::PerfCounter();
        if (!Upload(master, positionOf(t))) {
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

void PrintRun(const char *what, const Run &run, const Figures &roundTrip) {
  std::printf("  %-34s median %8.1f us   p99 %8.1f us   %6.0f calls/s   failed %d", what, run.latency.median,
              run.latency.p99, run.perSecond, run.latency.lost);
  // Three round trips at the least: write the request, check the mailbox, fetch the reply.
  if (roundTrip.median > 0) std::printf("   ratio to 3 round trips %.1f", run.latency.median / (3 * roundTrip.median));
  std::printf("\n");
}

// The link's round trip on the bound device first, then the worker thread, the scan and
// the uploads.
int Measure(PacketDevice &device, const char *where, uint16_t cards, int count) {
  BusMaster &master = *Module().master;
  if (BindDeviceToMaster(device) != 0) return 1;
  const Figures roundTrip = LinkRoundTrip(master, device, 2000);
  if (StartMasterThread(master) != 0) return 1;
  if (!WaitForCards(master, cards)) {
    ClearMaster(master);
    return 1;
  }
  std::printf("expedited 2-byte SDO upload by SdoUpload, %s\n", where);
  std::printf("  frame round trip (link layer):     median %8.1f us   p99 %8.1f us\n", roundTrip.median,
              roundTrip.p99);
  const Run one = Uploads(master, 1, count, [](int) { return uint16_t(0); });
  PrintRun("1 caller thread", one, roundTrip);
  const Run sameCard = Uploads(master, 4, count, [](int) { return uint16_t(0); });
  PrintRun("4 caller threads, one card", sameCard, roundTrip);
  Run spread;
  if (cards >= kCards) {
    spread = Uploads(master, kCards, count, [](int t) { return uint16_t(t); });
    PrintRun("4 caller threads, a card each", spread, roundTrip);
  }
  ClearMaster(master);
  return one.latency.lost + sameCard.latency.lost + spread.latency.lost == 0 && one.latency.median > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  const bool inProcess = argc > 1 && std::strcmp(argv[1], "--in-process") == 0;
  const int count = std::atoi(argc > (inProcess ? 2 : 1) ? argv[inProcess ? 2 : 1] : "2000");

  if (inProcess) {
    sim::Segment segment(0);
    for (int p = 0; p < kCards; ++p) segment.Plug(size_t(p), sim::MakeCoeSlave());
    sim::InProcessLink link(segment);
    if (InitMasterModule(kInProcessMac) != 0) return 1;
    link.Fill(ThePacketDevice(), kInProcessMac);
    return Measure(ThePacketDevice(), "4 simulated CoE slaves in the process", kCards, count);
  }
  const char *slaves = std::getenv("QUARN_TEST_SLAVES");
  const uint16_t cards = uint16_t(slaves ? std::atoi(slaves) : 1);
  uint32_t position = 0;
  AdapterEntry *entry = ChooseTestAdapter(position);
  if (!entry) return 2;
  if (InitMasterModule(entry->mac) != 0) return 1;
  char where[80];
  std::snprintf(where, sizeof where, "%u simulated cards of quarn-sim over a veth pair", cards);
  const int rc = Measure(FillCaptureDevice(*entry, position), where, cards, count);
  CloseAllAdapters();
  return rc;
}
