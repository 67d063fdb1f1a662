// A card's earlier tests as the production page sums them up in one line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct CardHistory {
  uint32_t tests = 0;
  std::string lastVerdict; // "PASS", "FAIL", ...
  std::string lastTime;    // ISO 8601, as recorded
  std::vector<std::string> lastFailedChecks;
};

// "tested 3 times; last: 不合格 2026-12-14 digital"; "not tested before" for a card
// without history.
std::string HistoryText(const CardHistory &history);
