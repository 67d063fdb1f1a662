// test POS: the production self-test of a Quarn card with the loopback plug in, one
// line per check and a verdict, or one JSON document with every measured value; with
// --log, one CSV record per card appended to the line's log. Ctrl-C stops the test
// between two steps; the card is then put back as it was and the master ends cleanly.
#include <algorithm>
#include <cstdio>

#include "cli/quarnctl/BusSession.h"
#include "cli/quarnctl/Commands.h"
#include "cli/quarnctl/Failure.h"
#include "cli/quarnctl/Output.h"
#include "cli/quarnctl/RecordsCommand.h"
#include "cli/quarnctl/StopSignals.h"
#include "master/MasterModule.h"
#include "panels/SelfTestDocument.h"
#include "panels/SelfTestLog.h"

namespace {

constexpr int kExitInterrupted = 130; // as a shell reports a command ended by Ctrl-C

void PrintReport(const Json &doc) {
  for (const std::string &line : SelfTestReportLines(doc)) std::printf("%s\n", line.c_str());
}

} // namespace

SelfTestOptions SelfTestOptionsFrom(const std::string &only, double toleranceVolts) {
  SelfTestOptions options;
  if (!(toleranceVolts > 0 && toleranceVolts <= 10)) // also refuses NaN
    throw UsageFailure("--tolerance needs a voltage above 0 and at most 10");
  options.toleranceVolts = toleranceVolts;
  size_t start = 0;
  while (!only.empty() && start <= only.size()) {
    const size_t comma = std::min(only.find(',', start), only.size());
    const std::string name = only.substr(start, comma - start);
    bool known = false;
    for (SelfTestCheck check : kSelfTestChecks)
      if (name == SelfTestCheckName(check)) {
        known = true;
        if (check != SelfTestCheck::Identity) options.only.push_back(check);
      }
    if (!known) throw UsageFailure("--only: unknown check '" + name + "' (identity, digital, counters, analog, pwm)");
    start = comma + 1;
  }
  // "--only identity" asks for identity alone: nothing written.
  if (!only.empty() && options.only.empty()) options.only.push_back(SelfTestCheck::Identity);
  return options;
}

int RunTest(const GlobalOptions &options, uint32_t position, const SelfTestOptions &test, const std::string &logFile) {
  SelfTestLog log;
  if (!logFile.empty())
    if (const std::string error = log.Open(logFile); !error.empty())
      throw Failure("the log cannot be opened, no card tested: " + error);
  const records::StoreSettings recordSettings = StoreSettingsFor(options);
  const auto store = OpenRecordStore(recordSettings);

  BusSession bus(options);
  bus.RequireSlave(position);
  const std::string recordId = store->BeginTest(bus.AdapterName(), position);
  SelfTestOptions run = test;
  run.stop = &CatchStopSignals();
  run.identityWaitMs = options.timeoutMs;
  // Progress on stderr, one line, so that a line worker sees the test is running.
  std::fprintf(stderr, "quarnctl: testing the card at position %u:", unsigned(position));
  run.onCheck = [](SelfTestCheck check) {
    std::fprintf(stderr, " %s", SelfTestCheckName(check));
    std::fflush(stderr);
  };
  const SelfTestReport report = RunSelfTest(*Module().master, uint16_t(position), run);
  std::fprintf(stderr, report.interrupted ? " stopped\n" : " done\n");

  const Json doc = SelfTestDocument(bus.AdapterName(), position, report);
  Emit(options, doc, PrintReport);
  const bool recordKept = KeepRecord(*store, CardRecord(doc, recordId, UtcTimeNow(), recordSettings));
  if (!logFile.empty())
    if (const std::string error = log.Append(SelfTestLogLine(UtcTimeNow(), bus.AdapterName(), position, report));
        !error.empty()) {
      std::fprintf(stderr, "quarnctl: the record could not be appended to %s: %s\n", logFile.c_str(), error.c_str());
      return kExitFailure;
    }
  if (!recordKept) return kExitFailure;
  switch (report.Verdict()) {
  case SelfTestVerdict::Pass: return 0;
  case SelfTestVerdict::Fail: return kExitFailure;
  case SelfTestVerdict::Interrupted: return kExitInterrupted;
  }
  return kExitFailure;
}
