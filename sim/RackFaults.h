// The faults of a simulated rack of Quarn cards, as quarn-sim's --fault and the test
// tool's --simulate-fault give them: "FAULT" is a fault of every card, "POS:FAULT" a
// fault of the card at ring position POS alone, so that a rack with a few faulty cards
// among good ones can be simulated. Faults are applied in the order given.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sim/QuarnCardFaults.h"

namespace sim {

class RackFaults {
public:
  // Takes one fault; empty when it was taken, else the one-line reason (nothing taken).
  std::string Add(const std::string &text);
  // Empty when every fault names a card of a rack whose first `cards` slaves are Quarn
  // cards, else the reason.
  std::string Check(size_t cards) const;
  // Adds the faults of the card at `position` to `faults`.
  void ApplyTo(size_t position, QuarnCardFaults &faults) const;
  bool Empty() const { return entries_.empty(); }

private:
  struct Entry {
    std::optional<size_t> position; // none: every card
    std::string fault;
  };
  std::vector<Entry> entries_;
};

} // namespace sim
