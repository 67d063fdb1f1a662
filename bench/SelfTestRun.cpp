// The production self-test of one card, timed: the whole test (all five checks and the
// restore) against quarn-sim over a veth pair (inside scripts/with_sim_netns.sh, with
// the loopback plug in) or a simulated card in the process, split into the settling
// waits the test gives the card's inputs and the rest, which is transfers.
//
//   bench_self_test --in-process [RUNS]
//   bench_self_test [RUNS]           (over the adapter named in QUARN_TEST_ADAPTER)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BenchStats.h"
#include "bench/WaitForCards.h"
#include "master/AdapterTable.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "panels/SelfTest.h"
#include "sim/InProcessLink.h"
#include "sim/QuarnCard.h"
#include "sim/Segment.h"

namespace {

constexpr platform::MacAddress kInProcessMac{0x00, 0x1B, 0x21, 0, 0, 3};



int Measure(PacketDevice &device, const char *where, int runs) {
  BusMaster &master = *Module().master;
  if (BindDeviceToMaster(device) != 0 || StartMasterThread(master) != 0 || !WaitForCards(master, 1)) return 1;
  std::vector<double> total, settle;
  int failures = 0;
  for (int run = 0; run < runs; ++run) {
    const SelfTestReport report = RunSelfTest(master, 0);
    if (report.Verdict() != SelfTestVerdict::Pass) ++failures;
    total.push_back(report.elapsedMs);
    settle.push_back(report.settleMs);
  }
  std::vector<double> transfers;
  for (size_t i = 0; i < total.size(); ++i) transfers.push_back(total[i] - settle[i]);
  std::printf("self-test of one card, %s, %d runs: %7.1f ms per card (median; fastest %.1f, slowest %.1f), of which "
              "settling waits %.1f ms and transfers %.1f ms%s\n",
              where, runs, Summarise(total, 0).median, *std::min_element(total.begin(), total.end()),
              *std::max_element(total.begin(), total.end()), Summarise(settle, 0).median, Summarise(transfers, 0).median,
              failures ? " (SOME RUNS DID NOT PASS)" : "");
  ClearMaster(master);
  return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  const bool inProcess = argc > 1 && std::strcmp(argv[1], "--in-process") == 0;
  const int runs = std::atoi(argc > (inProcess ? 2 : 1) ? argv[inProcess ? 2 : 1] : "10");
  if (runs <= 0) return 2;

  if (inProcess) {
    sim::Segment segment(0);
    sim::QuarnCardConfig card;
    card.harness.analogLoopback = true;
    segment.Plug(0, sim::MakeQuarnCard(card));
    sim::InProcessLink link(segment);
    if (InitMasterModule(kInProcessMac) != 0) return 1;
    link.Fill(ThePacketDevice(), kInProcessMac);
    return Measure(ThePacketDevice(), "a simulated card in the process", runs);
  }
  uint32_t position = 0;
  AdapterEntry *entry = ChooseTestAdapter(position);
  if (!entry) return 2;
  if (InitMasterModule(entry->mac) != 0) return 1;
  const int rc = Measure(FillCaptureDevice(*entry, position), "quarn-sim over a veth pair", runs);
  CloseAllAdapters();
  return rc;
}
