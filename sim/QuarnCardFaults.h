// Faults a real card can have, for proving that a production test finds them. All are
// off by default. Inputs, counters and channels are numbered as on the card's front:
// IN0..IN15, counters 1 and 2, AD1 and AD2.
#pragma once
#include <array>
#include <string>

namespace sim {

struct QuarnCardFaults {
  // An input that reads `stuckHigh` whatever drives it; -1: none.
  int stuckInput = -1;
  bool stuckHigh = false;
  // Two inputs shorted together: both read high when either is driven high; -1: none.
  std::array<int, 2> shortedInputs{-1, -1};
  // A counter (1 or 2) that counts no edge at all; 0: none.
  int deadCounter = 0;
  // Added to what each AD input measures, in volts.
  std::array<double, 2> adOffsetVolts{0.0, 0.0};

  bool operator==(const QuarnCardFaults &) const = default;
};

// Takes one fault as quarn-sim's --fault gives it: "stuck-input=N" (stuck low),
// "stuck-input=N:1" (stuck high), "shorted-inputs=N,M", "dead-counter=K",
// "ad-offset=CH:VOLTS". Empty when it was taken, else the one-line reason (and `faults`
// is unchanged).
std::string AddQuarnCardFault(const std::string &text, QuarnCardFaults &faults);

} // namespace sim
