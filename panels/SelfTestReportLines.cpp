/*
 * Builds the text report straight from a SelfTestReport: a heading, a line per check that ran or
 * carries a summary, the link line with its counters when the link was bad, the restore line and
 * the verdict line with the serial number and failures. Texts match those of the document-based
 * SelfTestReportLines with link counters on.
 */
#include "panels/SelfTestReportLines.h"

#include <cstdio>

namespace {

// Measures with a first snprintf, writes into a buffer one longer for the terminating null, then
// trims it; a failed or empty format gives an empty string.
template <typename... Args> std::string Format(const char *format, Args... args) {
  const int size = std::snprintf(nullptr, 0, format, args...);
  if (size <= 0) return {};
  std::string text(size_t(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, args...);
  text.resize(size_t(size));
  return text;
}

const char *OutcomeWord(CheckOutcome outcome) {
  switch (outcome) {
  case CheckOutcome::Passed: return "PASS";
  case CheckOutcome::Failed: return "FAIL";
  case CheckOutcome::Interrupted: return "STOP";
  case CheckOutcome::NotRun: return "skip";
  }
  return "?";
}

} // namespace

std::vector<std::string> SelfTestReportLines(const std::string &adapter, uint32_t position,
                                             const SelfTestReport &report) {
  std::vector<std::string> lines;
  lines.push_back(Format("Self-test of the card at position %u on %s", unsigned(position), adapter.c_str()));
  for (const CheckResult &c : report.checks) {
    // A NotRun check still gets a "skip" line when it carries a summary.
    if (c.outcome == CheckOutcome::NotRun && c.summary.empty()) continue; // not asked for
    lines.push_back(Format("  %-4s  %-9s %s", OutcomeWord(c.outcome), SelfTestCheckName(c.check), c.summary.c_str()));
  }
  const LinkReport &link = report.link;
  // Each counter is cast to unsigned long long to match %llu, whatever type uint64_t is.
  if (link.bad)
    lines.push_back(Format("  FAIL  link      the link is bad: %s; during the test %llu of %llu frames were lost, "
                           "%llu datagram(s) lost and %llu sent again; nothing measured was held against the card",
                           link.failure.c_str(), (unsigned long long)link.framesLost,
                           (unsigned long long)link.framesSent, (unsigned long long)link.datagramsLost,
                           (unsigned long long)link.datagramsRepeated));
  if (!report.restored)
    lines.push_back(Format("  FAIL  restore   the card was NOT put back as it was: %s", report.restoreError.c_str()));
  else if (report.wroteToCard)
    lines.push_back("  ok    restore   outputs, analog outputs, PWM and settings put back as they were");
  const std::string serial =
      report.identity.serialNumber.empty() ? "(serial number unknown)" : report.identity.serialNumber;
  std::string failed;
  for (const std::string &name : report.FailedChecks()) failed += (failed.empty() ? "" : ", ") + name;
  // Verdict and failures are computed from the report here, e.g. a bad link alone ends the line
  // with "; failed: link".
  lines.push_back(Format("%s  card %s in %.2f s%s%s", SelfTestVerdictText(report.Verdict()), serial.c_str(),
                         report.elapsedMs / 1000.0, failed.empty() ? "" : "; failed: ", failed.c_str()));
  return lines;
}
