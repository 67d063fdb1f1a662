// The counters of a shift on the production page: cards tested, passed and failed, and
// the first-pass yield, the share of the cards (told apart by serial number) that
// passed at their first test of the shift. A card tested again after a repair counts
// again in tested/passed/failed but not again in the yield. Only a verdict on the card
// counts: a link fault or a stopped test says nothing about it.
#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "panels/ProductionBoard.h"

struct ShiftCounters {
  uint32_t tested = 0, passed = 0, failed = 0;
  // Cards seen for the first time this shift, and of them those that passed then.
  uint32_t firstTested = 0, firstPassed = 0;
  std::set<std::string> serialsSeen;

  // Counts a card's verdict; false when the verdict does not count.
  bool Count(const std::string &serial, TileState verdict);
  // In percent; negative before the first counted card.
  double FirstPassYield() const;
  void Reset() { *this = {}; }
  bool operator==(const ShiftCounters &) const = default;
};

// "96.3 %", or "—" before the first counted card.
std::string YieldText(const ShiftCounters &counters);
