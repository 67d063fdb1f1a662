#include "panels/ShiftCounters.h"

#include <cstdio>

bool ShiftCounters::Count(const std::string &serial, TileState verdict) {
  if (verdict != TileState::Passed && verdict != TileState::Failed) return false;
  const bool pass = verdict == TileState::Passed;
  ++tested;
  ++(pass ? passed : failed);
  // A card whose serial number could not be read cannot be told from another: it is
  // counted as a first test each time rather than dropped from the yield.
  const bool first = serial.empty() || serialsSeen.insert(serial).second;
  if (first) {
    ++firstTested;
    if (pass) ++firstPassed;
  }
  return true;
}

double ShiftCounters::FirstPassYield() const {
  if (firstTested == 0) return -1;
  return 100.0 * firstPassed / firstTested;
}

std::string YieldText(const ShiftCounters &counters) {
  const double yield = counters.FirstPassYield();
  if (yield < 0) return "—";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f %%", yield);
  return text;
}
