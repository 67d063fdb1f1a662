// The master on a link that loses frames: quarn-sim over a veth pair (inside
// scripts/with_sim_netns.sh, started with --drop PERCENT) drops that share of the frames
// it receives and of those it sends. One row per run of the loss table:
//
//   bench_loss_table calls PERCENT N       N expedited downloads to the outputs object,
//                                          each read back by an upload: the share that
//                                          succeeded with the right value, the median
//                                          and p99 time per call, and the repeats
//   bench_loss_table self-test PERCENT N good|stuck-input=3
//                                          N self-tests of one card and their verdicts
//   bench_loss_table pulled-cable PERCENT N
//                                          N calls as above while the bus watch runs
//                                          (how often the bus counted as lost: 0 on a
//                                          lossy link), then the cable pulled (the
//                                          adapter's link taken down: nothing comes
//                                          back) and the time until the bus is shown
//                                          as lost (no slaves any more)
//
// PERCENT only labels the row: the loss is quarn-sim's. Exit 1 when a call failed or
// came back wrong, or a verdict was wrong.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchStats.h"
#include "bench/WaitForCards.h"
#include "master/AdapterTable.h"
#include "master/MasterCounters.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/RequestInterface.h"
#include "panels/SelfTest.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"

namespace {

constexpr uint16_t kOutputs = 0x2300; // the card's digital outputs, 2 bytes, read and written

// What the master repeated over the run: datagrams sent again after a loss, mailbox
// writes repeated with their counter, lost reads of the read mailbox asked back.
std::string RepeatsText(const MasterCountersSnapshot &before, const MasterCountersSnapshot &after) {
  char text[160];
  std::snprintf(text, sizeof text, "repeats: %llu datagrams (%llu mailbox writes by counter, %llu repeat requests)",
                static_cast<unsigned long long>(after.datagramsRepeated - before.datagramsRepeated),
                static_cast<unsigned long long>(after.mailboxRepeatsByCounter - before.mailboxRepeatsByCounter),
                static_cast<unsigned long long>(after.repeatRequestsSent - before.repeatRequestsSent));
  return text;
}

std::string Share(int ok, int n) {
  char text[48];
  std::snprintf(text, sizeof text, "%d/%d (%.2f %%)", ok, n, n ? 100.0 * ok / n : 0.0);
  return text;
}

int Calls(BusMaster &master, const char *percent, int n) {
  std::vector<double> downloads, uploads;
  int downloadsOk = 0, uploadsOk = 0;
  const MasterCountersSnapshot before = Snapshot(master.counters);
  for (int k = 0; k < n; ++k) {
    const uint16_t value = uint16_t(0x5A00 + k * 7);
    uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    uint32_t abort = 0;
    uint64_t start = platform::PerfCounter();
    const int written = SdoDownload(master, 0, kOutputs, 0, bytes, 2, abort);
    downloads.push_back(Microseconds(platform::PerfCounter() - start));
    uint8_t back[2] = {};
    uint32_t count = 0;
    start = platform::PerfCounter();
    const int read = SdoUpload(master, 0, kOutputs, 0, back, 2, count, abort);
    uploads.push_back(Microseconds(platform::PerfCounter() - start));
    const bool right = read == 0 && count == 2 && uint16_t(back[0] | back[1] << 8) == value;
    downloadsOk += written == 0 && right; // a download counts when its value reads back
    uploadsOk += right;
  }
  const MasterCountersSnapshot after = Snapshot(master.counters);
  const Figures down = Summarise(downloads, 0), up = Summarise(uploads, 0);
  std::printf("%6s %%  uploads %-18s %8.1f us %9.1f us   downloads %-18s %8.1f us %9.1f us   %s\n", percent,
              Share(uploadsOk, n).c_str(), up.median, up.p99, Share(downloadsOk, n).c_str(), down.median, down.p99,
              RepeatsText(before, after).c_str());
  std::fflush(stdout);
  return uploadsOk == n && downloadsOk == n ? 0 : 1;
}

// Whether the verdict is the card's: PASS for a good card, FAIL naming IN 3 and nothing
// else for a card with input 3 stuck low.
bool RightVerdict(const SelfTestReport &report, bool good) {
  if (good) return report.Verdict() == SelfTestVerdict::Pass;
  if (report.Verdict() != SelfTestVerdict::Fail || report.FailedChecks() != std::vector<std::string>{"digital"})
    return false;
  for (const CheckResult &c : report.checks)
    if (c.check == SelfTestCheck::Digital) return c.faults == std::vector<std::string>{"IN 3 stuck low"};
  return false;
}

int SelfTests(BusMaster &master, const char *percent, int n, const std::string &card) {
  const bool good = card == "good";
  int pass = 0, fail = 0, right = 0, linkBad = 0;
  uint32_t repeated = 0;
  std::string wrong;
  const MasterCountersSnapshot before = Snapshot(master.counters);
  for (int k = 0; k < n; ++k) {
    const SelfTestReport report = RunSelfTest(master, 0);
    report.Verdict() == SelfTestVerdict::Pass ? ++pass : ++fail;
    linkBad += report.link.bad;
    repeated += report.link.repeatedTransfers;
    if (RightVerdict(report, good)) {
      ++right;
    } else if (wrong.empty()) {
      for (const std::string &name : report.FailedChecks()) wrong += (wrong.empty() ? "" : ",") + name;
      wrong = " (first wrong one failed: " + wrong + ")";
    }
  }
  const MasterCountersSnapshot after = Snapshot(master.counters);
  std::printf("%6s %%  self-test of a %-18s %d runs: %d PASS, %d FAIL, %d right%s; %d with a bad link, %u transfers "
              "repeated by the test, %s\n",
              percent, good ? "good card," : "card, stuck IN 3,", n, pass, fail, right, wrong.c_str(), linkBad,
              unsigned(repeated), RepeatsText(before, after).c_str());
  std::fflush(stdout);
  return right == n ? 0 : 1;
}

int PulledCable(BusMaster &master, const std::string &adapter, const char *percent, int n) {
  const MasterCountersSnapshot before = Snapshot(master.counters);
  int ok = 0;
  for (int k = 0; k < n; ++k) {
    uint8_t back[2] = {};
    uint32_t count = 0, abort = 0;
    ok += SdoUpload(master, 0, kOutputs, 0, back, 2, count, abort) == 0;
  }
  const uint64_t lostBuses = Snapshot(master.counters).linkLosses - before.linkLosses;
  const std::string down = "ip link set dev " + adapter + " down";
  const uint64_t start = platform::PerfCounter();
  if (std::system(down.c_str()) != 0) return 1;
  double shownMs = -1;
  while (shownMs < 0) {
    const double elapsed = Microseconds(platform::PerfCounter() - start) / 1000.0;
    if (elapsed > 20000) break;
    {
      platform::MutexGuard guard(*master.masterLock);
      if (master.slaveCount == 0) shownMs = elapsed;
    }
    platform::SleepMs(1);
  }
  std::printf("%6s %%  %d/%d uploads with the bus watch running: the bus counted as lost %llu time(s); then the cable "
              "pulled: shown as a lost bus after %s\n",
              percent, ok, n, static_cast<unsigned long long>(lostBuses),
              shownMs < 0 ? "more than 20 s" : (std::to_string(int(shownMs + 0.5)) + " ms").c_str());
  std::fflush(stdout);
  return lostBuses == 0 && shownMs >= 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  const char *percent = argv[2];
  const int n = std::atoi(argv[3]);
  if (n <= 0 || (mode != "calls" && mode != "self-test" && mode != "pulled-cable") || (mode == "self-test" && argc < 5))
    return 2;
  uint32_t position = 0;
  AdapterEntry *entry = ChooseTestAdapter(position);
  if (!entry) return 2;
  if (InitMasterModule(entry->mac) != 0) return 1;
  BusMaster &master = *Module().master;
  int rc = 1;
  if (BindDeviceToMaster(FillCaptureDevice(*entry, position)) == 0 && StartMasterThread(master) == 0 &&
      WaitForCards(master, 1))
    rc = mode == "calls"          ? Calls(master, percent, n)
         : mode == "pulled-cable" ? PulledCable(master, entry->name, percent, n)
                                  : SelfTests(master, percent, n, argv[4]);
  ClearMaster(master);
  CloseAllAdapters();
  return rc;
}
