// test all, test 0,2,5-9: the production self-test of every Quarn card named, all at
// the same time, as a fixture on the line holds them. Progress on stderr as each card
// finishes; then each card's report in position order, the summary table and a last
// line with the run's verdict (or one JSON document with every card's); with --log,
// one CSV record per card. Ctrl-C stops every card's test; each card is put back first.
#include <cstdio>
#include <map>

#include "cli/quarnctl/BusSession.h"
#include "cli/quarnctl/Commands.h"
#include "cli/quarnctl/Failure.h"
#include "cli/quarnctl/Output.h"
#include "cli/quarnctl/RecordsCommand.h"
#include "cli/quarnctl/StopSignals.h"
#include "panels/RackDocument.h"
#include "panels/RackRun.h"
#include "panels/SelfTestLog.h"

namespace {

constexpr int kExitInterrupted = 130; // as a shell reports a command ended by Ctrl-C

std::string PositionsText(const std::vector<uint16_t> &positions) {
  // Runs of consecutive positions as ranges: "0-15", "0, 2, 5-9".
  std::string text;
  for (size_t i = 0; i < positions.size();) {
    size_t j = i;
    while (j + 1 < positions.size() && positions[j + 1] == positions[j] + 1) ++j;
    text += (text.empty() ? "" : ", ") + std::to_string(positions[i]) +
            (j > i ? "-" + std::to_string(positions[j]) : std::string());
    i = j + 1;
  }
  return text;
}

} // namespace

int RunRackTest(const GlobalOptions &options, const RackPositions &named, const SelfTestOptions &test,
                const std::string &logFile) {
  SelfTestLog log;
  if (!logFile.empty())
    if (const std::string error = log.Open(logFile); !error.empty())
      throw Failure("the log cannot be opened, no card tested: " + error);
  const records::StoreSettings recordSettings = StoreSettingsFor(options);
  const auto store = OpenRecordStore(recordSettings);

  BusSession bus(options);
  std::vector<uint16_t> positions;
  if (const std::string error = ResolveRackPositions(named, bus.SlaveCount(), positions); !error.empty())
    throw Failure(error + " on " + bus.AdapterName());
  if (positions.empty()) throw Failure("no slave on " + bus.AdapterName() + ": nothing to test");
  const std::atomic<bool> &stopRequested = CatchStopSignals();
  // Every slave named is marked as under way before any is tested: a station that stops
  // part-way then says at its next start which cards' records were lost.
  std::map<uint16_t, std::string> recordIds;
  for (uint16_t position : positions) recordIds[position] = store->BeginTest(bus.AdapterName(), position);

  SelfTestOptions run = test;
  run.identityWaitMs = options.timeoutMs;
  RackRun::Hooks hooks;
  hooks.onCardDone = [](const RackCardResult &result) {
    std::fprintf(stderr, "quarnctl: %s\n", RackProgressLine(result).c_str());
  };
  RackRun rack(bus.Master(), positions, run, hooks);
  std::fprintf(stderr, "quarnctl: testing the slaves at positions %s on %s at the same time\n",
               PositionsText(positions).c_str(), bus.AdapterName().c_str());
  if (const std::string error = rack.Start(); !error.empty()) {
    rack.Wait(platform::kInfinite);
    throw Failure(error);
  }
  bool stopAsked = false;
  while (!rack.Wait(20))
    if (stopRequested.load() && !stopAsked) {
      stopAsked = true;
      std::fprintf(stderr, "quarnctl: stopping every card's test; each card is put back first\n");
      rack.Stop();
    }

  const std::vector<RackCardResult> results = rack.Results();
  const RackSummary summary = rack.Summary();
  const Json doc = RackDocument(bus.AdapterName(), results, summary);
  Emit(options, doc, [&](const Json &d) {
    for (const Json &card : d["cards"]) {
      for (const std::string &line : RackCardLines(card)) std::printf("%s\n", line.c_str());
      std::printf("\n");
    }
    for (const std::string &line : RackSummaryLines(results, summary)) std::printf("%s\n", line.c_str());
  });
  bool logged = true;
  const std::string finished = UtcTimeNow();
  for (const RackCardResult &r : results) {
    if (r.skipped) {
      store->EndTestWithoutRecord(recordIds[r.position]);
      continue;
    }
    const Json cardDoc = RackCardDocument(bus.AdapterName(), r);
    logged = KeepRecord(*store, CardRecord(cardDoc, recordIds[r.position], finished, recordSettings)) && logged;
  }
  if (!logFile.empty()) {
    const std::string now = UtcTimeNow();
    for (const RackCardResult &r : results) {
      if (r.skipped) continue;
      if (const std::string error = log.Append(SelfTestLogLine(now, bus.AdapterName(), r.position, r.report));
          !error.empty()) {
        std::fprintf(stderr, "quarnctl: the record of card %u could not be appended to %s: %s\n", unsigned(r.position),
                     logFile.c_str(), error.c_str());
        logged = false;
      }
    }
  }
  switch (summary.Verdict()) {
  case SelfTestVerdict::Pass: return logged ? 0 : kExitFailure;
  case SelfTestVerdict::Fail: return kExitFailure;
  case SelfTestVerdict::Interrupted: return kExitInterrupted;
  }
  return kExitFailure;
}
