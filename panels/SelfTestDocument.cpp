/*
 * Turns a SelfTestReport into an ordered JSON document, then turns that document back into the
 * lines of the text report. SelfTestDocument walks each check and its measurements, shaping every
 * measurement by its unit, and adds identity, link counters and restore state. SelfTestReportLines
 * reads only keys SelfTestDocument writes, through Text, so the outcome words and key names here
 * must change together.
 */
#include "panels/SelfTestDocument.h"

#include <cstdarg>
#include <cstdio>

#include "panels/CardTexts.h"

namespace {

// Lower-case words stored in the document; the line builder below compares against exactly these,
// e.g. "not run" to drop checks nobody asked for.
const char *OutcomeName(CheckOutcome outcome) {
  switch (outcome) {
  case CheckOutcome::Passed: return "pass";
  case CheckOutcome::Failed: return "fail";
  case CheckOutcome::NotRun: return "not run";
  case CheckOutcome::Interrupted: return "interrupted";
  }
  return "?";
}

// Shaped by unit: "word" and "id" go to HexText with 4 or 8 digits, "count" becomes an integer,
// any other unit stays a double with the signed error, e.g. expected 5.0 and measured 4.97 gives
// an error of about -0.03.
SelfTestJson MeasurementDocument(const Measurement &m) {
  SelfTestJson doc{{"name", m.name}, {"unit", m.unit}};
  if (m.unit == "word" || m.unit == "id") {
    const int digits = m.unit == "id" ? 8 : 4;
    doc["expected"] = HexText(uint64_t(m.expected), digits);
    doc["measured"] = HexText(uint64_t(m.measured), digits);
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

// A missing key or a value of another type reads as an empty string, so optional fields such as
// restoreError need no separate check.
std::string Text(const SelfTestJson &doc, const char *key) {
  const auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string Line(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // vsnprintf consumes a va_list, so the second pass, which writes the text, needs its own copy.
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A negative length from the measuring pass gives an empty string; size + 1 lets vsnprintf put
  // its terminating null where std::string already keeps one.
  std::string text(size_t(size > 0 ? size : 0), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

} // namespace

SelfTestJson SelfTestDocument(const std::string &adapter, uint32_t position, const SelfTestReport &report) {
  const CardIdentity &id = report.identity;
  SelfTestJson checks = SelfTestJson::array();
  for (const CheckResult &c : report.checks) {
    SelfTestJson measurements = SelfTestJson::array();
    for (const Measurement &m : c.measurements) measurements.push_back(MeasurementDocument(m));
    checks.push_back({{"name", SelfTestCheckName(c.check)},
                      {"outcome", OutcomeName(c.outcome)},
                      {"summary", c.summary},
                      {"faults", c.faults},
                      {"measurements", measurements}});
  }
  // ordered_json keeps this key order in the output; serialNumber appears both here and inside
  // identity.
  SelfTestJson doc{{"adapter", adapter},
                   {"position", position},
                   {"verdict", SelfTestVerdictText(report.Verdict())},
                   {"serialNumber", id.serialNumber},
                   {"failedChecks", report.FailedChecks()},
                   {"identity",
                    {{"vendorId", HexText(id.vendorId, 8)},
                     {"productCode", HexText(id.productCode, 8)},
                     {"revision", HexText(id.revision, 8)},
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
  // Written only when restoring failed, the one case in which the line builder reads it.
  if (!report.restored) doc["restoreError"] = report.restoreError;
  return doc;
}

std::vector<std::string> SelfTestReportLines(const SelfTestJson &doc, bool linkCounters) {
  std::vector<std::string> lines;
  lines.push_back(Line("Self-test of the card at position %u on %s", doc["position"].get<unsigned>(),
                       Text(doc, "adapter").c_str()));
  for (const SelfTestJson &c : doc["checks"]) {
    const std::string outcome = Text(c, "outcome");
    // Any outcome other than pass, fail or interrupted, that is "not run", shows as "skip".
    const char *word = outcome == "pass" ? "PASS" : outcome == "fail" ? "FAIL" : outcome == "interrupted" ? "STOP" : "skip";
    if (outcome == "not run" && Text(c, "summary").empty()) continue; // not asked for
    lines.push_back(Line("  %-4s  %-9s %s", word, Text(c, "name").c_str(), Text(c, "summary").c_str()));
  }
  const SelfTestJson &link = doc["link"];
  if (link["bad"].get<bool>() && linkCounters) {
    const auto count = [&](const char *name) { return std::to_string(link[name].get<uint64_t>()); };
    lines.push_back(Line("  FAIL  link      the link is bad: %s; during the test %s of %s frames were lost, %s "
                         "datagram(s) lost and %s sent again; nothing measured was held against the card",
                         Text(link, "failure").c_str(), count("framesLost").c_str(), count("framesSent").c_str(),
                         count("datagramsLost").c_str(), count("datagramsRepeated").c_str()));
  } else if (link["bad"].get<bool>()) {
    lines.push_back(Line("  FAIL  link      the link is bad: %s; nothing measured was held against the card",
                         Text(link, "failure").c_str()));
  }
  const std::string verdict = Text(doc, "verdict");
  // No restore line when nothing was written and restoring succeeded.
  if (!doc["restored"].get<bool>())
    lines.push_back(Line("  FAIL  restore   the card was NOT put back as it was: %s", Text(doc, "restoreError").c_str()));
  else if (doc["wroteToCard"].get<bool>())
    lines.push_back("  ok    restore   outputs, analog outputs, PWM and settings put back as they were");
  std::string serial = Text(doc, "serialNumber");
  if (serial.empty()) serial = "(serial number unknown)";
  std::string failed;
  for (const SelfTestJson &name : doc["failedChecks"]) failed += (failed.empty() ? "" : ", ") + name.get<std::string>();
  // Elapsed time in seconds with two decimals, e.g. 290 ms gives "0.29 s"; the "; failed: " part
  // is dropped when the list is empty.
  lines.push_back(Line("%s  card %s in %.2f s%s%s", verdict.c_str(), serial.c_str(),
                       doc["elapsedMs"].get<double>() / 1000.0, failed.empty() ? "" : "; failed: ", failed.c_str()));
  return lines;
}
