/*
 * Builds a card's one-line history from its test count, last verdict, last test day and last
 * failed checks.
 */
#include "panels/ProductionRecords.h"

std::string HistoryText(const CardHistory &history) {
  if (history.tests == 0) return "not tested before";
  std::string text = "tested " + std::to_string(history.tests) + (history.tests == 1 ? " time" : " times");
  // PASS and FAIL show in the page's own words; any other verdict shows as recorded.
  const std::string verdict = history.lastVerdict == "PASS"   ? "合格"
                              : history.lastVerdict == "FAIL" ? "不合格"
                                                              : history.lastVerdict;
  text += "; last: " + verdict;
  // The day of an ISO 8601 time.
  if (!history.lastTime.empty()) text += " " + history.lastTime.substr(0, 10);
  for (const std::string &check : history.lastFailedChecks) text += " " + check;
  return text;
}
