// A rack of cards tested at once (quarnctl test all), timed over a veth pair against
// quarn-sim serving that many cards (inside scripts/with_sim_netns.sh): the whole run
// (median of several), the time per card, the cards one station tests in an hour, the
// frames per second on the link and the datagrams that timed out; and whether every
// verdict was the one expected (a good card passes; `--expect POS:CHECK` names a card's
// fault). With `--baseline MS` (the median of one card) the run's ratio to it.
//
//   bench_rack RUNS [--baseline MS] [--expect POS:CHECK]...
//   bench_rack --in-process CARDS RUNS   (simulated cards in the process: no veth, no
//                                         quarn-sim, to tell the link's share from the master's)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchStats.h"
#include "bench/WaitForCards.h"
#include "master/AdapterTable.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "panels/RackRun.h"
#include "sim/InProcessLink.h"
#include "sim/QuarnCard.h"
#include "sim/Segment.h"

namespace {

constexpr platform::MacAddress kInProcessMac{0x00, 0x1B, 0x21, 0, 0, 4};

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const bool inProcess = std::strcmp(argv[1], "--in-process") == 0;
  if (inProcess) {
    if (argc < 4) return 2;
    setenv("QUARN_TEST_SLAVES", argv[2], 1);
    argv += 2;
    argc -= 2;
  }
  const int runs = std::atoi(argv[1]);
  double baselineMs = 0;
  std::map<uint16_t, std::string> expected; // position: the check that fails
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--baseline")) baselineMs = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--expect")) {
      const std::string text = argv[i + 1];
      const size_t colon = text.find(':');
      if (colon == std::string::npos) return 2;
      expected[uint16_t(std::atoi(text.substr(0, colon).c_str()))] = text.substr(colon + 1);
    } else {
      return 2;
    }
  }
  const char *slavesText = std::getenv("QUARN_TEST_SLAVES");
  const uint32_t cards = slavesText ? uint32_t(std::atoi(slavesText)) : 0;
  if (runs <= 0 || cards == 0) return 2;

  sim::Segment segment(0);
  sim::InProcessLink link(segment);
  PacketDevice *device = nullptr;
  if (inProcess) {
    for (uint32_t p = 0; p < cards; ++p) {
      sim::QuarnCardConfig card;
      card.harness.analogLoopback = true;
      card.coe.startInInit = true;
      card.serial = 0x101 + p;
      segment.Plug(p, sim::MakeQuarnCard(card));
    }
    if (InitMasterModule(kInProcessMac) != 0) return 1;
    link.Fill(ThePacketDevice(), kInProcessMac);
    device = &ThePacketDevice();
  } else {
    uint32_t position = 0;
    AdapterEntry *entry = ChooseTestAdapter(position);
    if (!entry) return 2;
    if (InitMasterModule(entry->mac) != 0) return 1;
    device = &FillCaptureDevice(*entry, position);
  }
  BusMaster &master = *Module().master;
  if (BindDeviceToMaster(*device) != 0 || StartMasterThread(master) != 0 || !WaitForCards(master, cards)) return 1;
  std::vector<uint16_t> positions;
  for (uint32_t p = 0; p < cards; ++p) positions.push_back(uint16_t(p));

  std::vector<double> total, framesPerSecond;
  uint64_t timedOut = 0;
  size_t verdicts = 0, right = 0;
  for (int run = 0; run < runs; ++run) {
    RackRun rack(master, positions, SelfTestOptions{});
    if (!rack.Start().empty() || !rack.Wait(600000)) return 1;
    const RackSummary summary = rack.Summary();
    total.push_back(summary.elapsedMs);
    framesPerSecond.push_back(double(summary.framesSent) * 1000.0 / summary.elapsedMs);
    timedOut += summary.datagramsLost;
    for (const RackCardResult &r : rack.Results()) {
      ++verdicts;
      const auto fault = expected.find(r.position);
      const std::vector<std::string> want =
          fault == expected.end() ? std::vector<std::string>{} : std::vector<std::string>{fault->second};
      right += r.FailedChecks() == want && r.Verdict() == (want.empty() ? RackCardVerdict::Pass : RackCardVerdict::Fail);
    }
  }
  const double median = Summarise(total, 0).median;
  char ratio[32] = "";
  if (baselineMs > 0) std::snprintf(ratio, sizeof ratio, "%.2f x", median / baselineMs);
  std::printf("%5u cards%s  %8.0f ms  %8.1f ms  %9.0f  %9s  %8.0f  %9llu  %zu of %zu right\n", cards,
              inProcess ? " (in the process)" : "", median, median / cards, 3600.0 * 1000.0 / median * cards, ratio, Summarise(framesPerSecond, 0).median,
              static_cast<unsigned long long>(timedOut), right, verdicts);
  std::fflush(stdout);
  ClearMaster(master);
  if (!inProcess) CloseAllAdapters();
  return right == verdicts ? 0 : 1;
}
