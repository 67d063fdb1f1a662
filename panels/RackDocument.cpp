/*
 * Turns a rack run's card results and summary into the JSON documents and text lines that a line
 * worker and a script read. A tested card reuses its self-test document and lines; a skipped slave
 * gets a short document that RackCardLines reads back into one line. The summary is a fixed-width
 * table, a link line only when the run lost frames or a card failed on the link, and a last line
 * that opens with the run's verdict word. Small helpers join texts, give milliseconds as seconds
 * and list the cards of one verdict.
 */
#include "panels/RackDocument.h"

#include <cstdio>

#include "panels/CardTexts.h"

namespace {

std::string Joined(const std::vector<std::string> &parts, const char *separator) {
  std::string text;
  // Example: {"3", "11"} with ", " gives "3, 11"; no parts give an empty text.
  for (const std::string &p : parts) text += (text.empty() ? "" : separator) + p;
  return text;
}

std::string Seconds(double ms) {
  char text[32];
  // Milliseconds to seconds with two decimals: 410 gives "0.41 s".
  std::snprintf(text, sizeof text, "%.2f s", ms / 1000.0);
  return text;
}

std::string Positions(const std::vector<uint16_t> &positions) {
  std::vector<std::string> texts;
  for (uint16_t p : positions) texts.push_back(std::to_string(p));
  return Joined(texts, ", ");
}

// "3 (digital), 11 (link)": the cards with `verdict` and what failed on each.
std::string CardsWith(const std::vector<RackCardResult> &results, RackCardVerdict verdict) {
  std::vector<std::string> texts;
  for (const RackCardResult &r : results)
    if (r.Verdict() == verdict) {
      const std::vector<std::string> failed = r.FailedChecks();
      texts.push_back(std::to_string(r.position) + (failed.empty() ? "" : " (" + Joined(failed, ", ") + ")"));
    }
  return Joined(texts, ", ");
}

} // namespace

SelfTestJson RackCardDocument(const std::string &adapter, const RackCardResult &result) {
  if (!result.skipped) {
    SelfTestJson doc = SelfTestDocument(adapter, result.position, result.report);
    // Set on every card's document, so a reader can tell a skipped slave by this key alone.
    doc["skipped"] = false;
    return doc;
  }
  // A skipped slave's document carries only the identity numbers the report holds, each as hex
  // text of width 8; no serial number is given.
  const CardIdentity &id = result.report.identity;
  return {{"adapter", adapter},
          {"position", result.position},
          {"verdict", RackCardVerdictText(RackCardVerdict::Skipped)},
          {"skipped", true},
          {"reason", result.skipReason},
          {"identity",
           {{"vendorId", HexText(id.vendorId, 8)},
            {"productCode", HexText(id.productCode, 8)},
            {"revision", HexText(id.revision, 8)}}}};
}

std::vector<std::string> RackCardLines(const SelfTestJson &cardDoc) {
  // A document without the key counts as a tested card's.
  if (!cardDoc.value("skipped", false)) return SelfTestReportLines(cardDoc, false);
  // Position, adapter and reason are read back as RackCardDocument wrote them for a skipped slave.
  return {"Slave at position " + std::to_string(cardDoc["position"].get<unsigned>()) + " on " +
          cardDoc["adapter"].get<std::string>() + " skipped: " + cardDoc["reason"].get<std::string>() +
          "; nothing was written to it"};
}

SelfTestJson RackDocument(const std::string &adapter, const std::vector<RackCardResult> &results,
                          const RackSummary &summary) {
  SelfTestJson cards = SelfTestJson::array();
  for (const RackCardResult &r : results) cards.push_back(RackCardDocument(adapter, r));
  // The link's bad flag is true when any card failed on the link; the counts are the summary's.
  return {{"adapter", adapter},
          {"verdict", SelfTestVerdictText(summary.Verdict())},
          {"cardsTested", summary.cards},
          {"passed", summary.passed},
          {"failed", summary.failed},
          {"interrupted", summary.interrupted},
          {"skipped", summary.skipped},
          {"cards", cards},
          {"link",
           {{"bad", !summary.linkFailed.empty()},
            {"cardsFailedByLink", summary.linkFailed},
            {"framesSent", summary.framesSent},
            {"framesLost", summary.framesLost},
            {"datagramsLost", summary.datagramsLost},
            {"datagramsRepeated", summary.datagramsRepeated}}},
          {"elapsedMs", summary.elapsedMs}};
}

std::vector<std::string> RackSummaryLines(const std::vector<RackCardResult> &results, const RackSummary &summary) {
  std::vector<std::string> lines;
  // A row longer than the buffer is cut at 511 bytes rather than overflowing it.
  char line[512];
  // The widths are minimums: a longer serial or list of checks pushes the columns after it to the
  // right.
  std::snprintf(line, sizeof line, "%-8s  %-16s  %-11s  %-24s  %s", "position", "serial", "verdict", "failed checks",
                "time");
  lines.push_back(line);
  for (const RackCardResult &r : results) {
    // A skipped slave has no serial to show ('-'); a tested card whose serial was not read shows
    // '?'.
    const std::string serial = r.skipped ? "-" : r.report.identity.serialNumber.empty() ? "?" : r.report.identity.serialNumber;
    const std::string failed = r.skipped ? "not a Quarn card" : Joined(r.FailedChecks(), ", ");
    std::snprintf(line, sizeof line, "%-8u  %-16s  %-11s  %-24s  %s", unsigned(r.position), serial.c_str(),
                  RackCardVerdictText(r.Verdict()), failed.c_str(),
                  r.skipped ? "-" : Seconds(r.report.elapsedMs).c_str());
    lines.push_back(line);
  }
  // The link is the whole line's: what it lost is said once, for the run.
  if (!summary.linkFailed.empty() || summary.framesLost > 0) {
    // Example: "link: 3 of 1200 frames lost during the run, 2 datagram(s) lost and 2 sent again;
    // ...".
    std::string text = "link: " + std::to_string(summary.framesLost) + " of " + std::to_string(summary.framesSent) +
                       " frames lost during the run, " + std::to_string(summary.datagramsLost) + " datagram(s) lost and " +
                       std::to_string(summary.datagramsRepeated) + " sent again; ";
    if (summary.linkFailed.empty())
      text += "every lost transfer was repeated, no verdict rests on one";
    else
      text += "the link is bad: card(s) " + Positions(summary.linkFailed) +
              " lost a transfer on every attempt and fail as link, nothing measured on them held against them";
    lines.push_back(text);
  }
  std::string last;
  switch (summary.Verdict()) {
  case SelfTestVerdict::Pass:
    last = "PASS " + std::to_string(summary.passed) + " of " + std::to_string(summary.cards) + " cards in " +
           Seconds(summary.elapsedMs);
    break;
  case SelfTestVerdict::Fail:
    // No card is counted when every named slave was skipped, and the summary's verdict is Fail
    // with zero cards.
    last = summary.cards == 0 ? "FAIL no Quarn card among the slaves named"
                              : "FAIL " + std::to_string(summary.failed) + " of " + std::to_string(summary.cards) +
                                    " cards: " + CardsWith(results, RackCardVerdict::Fail);
    break;
  case SelfTestVerdict::Interrupted:
    // The failed cards are listed only when there are any.
    last = "INTERRUPTED " + std::to_string(summary.interrupted) + " of " + std::to_string(summary.cards) +
           " cards stopped; " + std::to_string(summary.passed) + " passed, " + std::to_string(summary.failed) +
           " failed" + (summary.failed ? ": " + CardsWith(results, RackCardVerdict::Fail) : std::string());
    break;
  }
  lines.push_back(last);
  return lines;
}

std::string RackProgressLine(const RackCardResult &result) {
  if (result.skipped) return "slave " + std::to_string(result.position) + " skipped: " + result.skipReason;
  const std::string serial = result.report.identity.serialNumber.empty() ? "serial number unknown"
                                                                         : result.report.identity.serialNumber;
  const std::vector<std::string> failed = result.FailedChecks();
  return "card " + std::to_string(result.position) + " (" + serial + "): " + RackCardVerdictText(result.Verdict()) +
         " in " + Seconds(result.report.elapsedMs) + (failed.empty() ? "" : "; failed: " + Joined(failed, ", "));
}
