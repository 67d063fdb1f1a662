// test POS: the production self-test of a Quarn card with the loopback plug in, one
// line per check and a verdict, or one JSON document with every measured value; with
// --log, one CSV record per card appended to the line's log. Ctrl-C stops the test
// between two steps; the card is then put back as it was and the master ends cleanly.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>

#include "cli/quarnctl/BusSession.h"
#include "cli/quarnctl/Commands.h"
#include "cli/quarnctl/Failure.h"
#include "cli/quarnctl/Output.h"
#include "cli/quarnctl/RecordsCommand.h"
#include "master/MasterModule.h"
#include "panels/SelfTestLog.h"

namespace {

constexpr int kExitInterrupted = 130; // as a shell reports a command ended by Ctrl-C

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnStop(int) { stopRequested.store(true); }

// Ctrl-C and SIGTERM only ask the test to stop; it restores the card first.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

const char *OutcomeName(CheckOutcome outcome) {
  switch (outcome) {
  case CheckOutcome::Passed: return "pass";
  case CheckOutcome::Failed: return "fail";
  case CheckOutcome::NotRun: return "not run";
  case CheckOutcome::Interrupted: return "interrupted";
  }
  return "?";
}

Json MeasurementDocument(const Measurement &m) {
  Json doc{{"name", m.name}, {"unit", m.unit}};
  if (m.unit == "word" || m.unit == "id") {
    const int digits = m.unit == "id" ? 8 : 4;
    doc["expected"] = Hex(uint64_t(m.expected), digits);
    doc["measured"] = Hex(uint64_t(m.measured), digits);
  } else if (m.unit == "count") {
    doc["expected"] = int64_t(m.expected);
    doc["measured"] = int64_t(m.measured);
  } else {
    doc["expected"] = m.expected;
    doc["measured"] = m.measured;
    doc["error"] = m.measured - m.expected;
  }
  doc["ok"] = m.ok;
  return doc;
}

Json ReportDocument(const std::string &adapter, uint32_t position, const SelfTestReport &report) {
  const CardIdentity &id = report.identity;
  Json checks = Json::array();
  for (const CheckResult &c : report.checks) {
    Json measurements = Json::array();
    for (const Measurement &m : c.measurements) measurements.push_back(MeasurementDocument(m));
    checks.push_back({{"name", SelfTestCheckName(c.check)},
                      {"outcome", OutcomeName(c.outcome)},
                      {"summary", c.summary},
                      {"faults", c.faults},
                      {"measurements", measurements}});
  }
  Json doc{{"format", kJsonFormat},
           {"adapter", adapter},
           {"position", position},
           {"verdict", SelfTestVerdictText(report.Verdict())},
           {"serialNumber", id.serialNumber},
           {"failedChecks", report.FailedChecks()},
           {"identity",
            {{"vendorId", Hex(id.vendorId, 8)},
             {"productCode", Hex(id.productCode, 8)},
             {"revision", Hex(id.revision, 8)},
             {"hardwareVersion", id.hardwareVersion},
             {"softwareVersion", id.softwareVersion},
             {"productionDate", id.productionDate},
             {"serialNumber", id.serialNumber}}},
           {"checks", checks},
           {"wroteToCard", report.wroteToCard},
           {"restored", report.restored},
           {"interrupted", report.interrupted},
           {"link",
            {{"bad", report.link.bad},
             {"failure", report.link.failure},
             {"repeatedTransfers", report.link.repeatedTransfers},
             {"framesSent", report.link.framesSent},
             {"framesLost", report.link.framesLost},
             {"datagramsLost", report.link.datagramsLost},
             {"datagramsRepeated", report.link.datagramsRepeated}}},
           {"elapsedMs", report.elapsedMs},
           {"settleMs", report.settleMs}};
  if (!report.restored) doc["restoreError"] = report.restoreError;
  return doc;
}

void PrintReport(const Json &doc) {
  std::printf("Self-test of the card at position %u on %s\n", doc["position"].get<unsigned>(),
              TextOf(doc, "adapter").c_str());
  for (const Json &c : doc["checks"]) {
    const std::string outcome = TextOf(c, "outcome");
    const char *word = outcome == "pass" ? "PASS" : outcome == "fail" ? "FAIL" : outcome == "interrupted" ? "STOP" : "skip";
    if (outcome == "not run" && TextOf(c, "summary").empty()) continue; // not asked for
    std::printf("  %-4s  %-9s %s\n", word, TextOf(c, "name").c_str(), TextOf(c, "summary").c_str());
  }
  const Json &link = doc["link"];
  if (link["bad"].get<bool>()) {
    const auto count = [&](const char *name) { return std::to_string(link[name].get<uint64_t>()); };
    std::printf("  FAIL  link      the link is bad: %s; during the test %s of %s frames were lost, %s datagram(s) "
                "lost and %s sent again; nothing measured was held against the card\n",
                TextOf(link, "failure").c_str(), count("framesLost").c_str(), count("framesSent").c_str(),
                count("datagramsLost").c_str(), count("datagramsRepeated").c_str());
  }
  const std::string verdict = TextOf(doc, "verdict");
  if (!doc["restored"].get<bool>())
    std::printf("  FAIL  restore   the card was NOT put back as it was: %s\n", TextOf(doc, "restoreError").c_str());
  else if (doc["wroteToCard"].get<bool>())
    std::printf("  ok    restore   outputs, analog outputs, PWM and settings put back as they were\n");
  std::string serial = TextOf(doc, "serialNumber");
  if (serial.empty()) serial = "(serial number unknown)";
  std::string failed;
  for (const Json &name : doc["failedChecks"]) failed += (failed.empty() ? "" : ", ") + name.get<std::string>();
  std::printf("%s  card %s in %.2f s%s%s\n", verdict.c_str(), serial.c_str(), doc["elapsedMs"].get<double>() / 1000.0,
              failed.empty() ? "" : "; failed: ", failed.c_str());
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
  CatchStopSignals();
  SelfTestOptions run = test;
  run.stop = &stopRequested;
  run.identityWaitMs = options.timeoutMs;
  // Progress on stderr, one line, so that a line worker sees the test is running.
  std::fprintf(stderr, "quarnctl: testing the card at position %u:", unsigned(position));
  run.onCheck = [](SelfTestCheck check) {
    std::fprintf(stderr, " %s", SelfTestCheckName(check));
    std::fflush(stderr);
  };
  const SelfTestReport report = RunSelfTest(*Module().master, uint16_t(position), run);
  std::fprintf(stderr, report.interrupted ? " stopped\n" : " done\n");

  const Json doc = ReportDocument(bus.AdapterName(), position, report);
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
