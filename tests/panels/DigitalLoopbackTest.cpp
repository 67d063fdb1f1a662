// What the digital loopback readings say about a card, for faults the simulated card
// does not have: shorts that pull low, two faults at once, an input that misses once,
// an output that does not hold.
#include <functional>

#include <gtest/gtest.h>

#include "panels/DigitalLoopback.h"

namespace {

struct DiagnosisCase {
  const char *name;
  std::function<uint16_t(uint16_t)> outputs; // what the outputs object reads for a pattern
  std::function<uint16_t(uint16_t)> inputs;  // what the inputs read for the outputs
  std::vector<std::string> faults;
};

uint16_t Same(uint16_t word) { return word; }

const DiagnosisCase kCases[] = {
    {"a good card", Same, Same, {}},
    {"a short that pulls both low", Same,
     [](uint16_t w) {
       const uint16_t pair = 1u << 2 | 1u << 3;
       return (w & pair) == pair ? w : uint16_t(w & ~pair);
     },
     {"IN 2 and IN 3 shorted"}},
    {"stuck high and a short at once", Same,
     [](uint16_t w) {
       const uint16_t pair = 1u << 5 | 1u << 6;
       if (w & pair) w |= pair;
       return uint16_t(w | 1u);
     },
     {"IN 0 stuck high", "IN 5 and IN 6 shorted"}},
    {"an input that misses once", Same, [](uint16_t w) { return w == 0xAAAA ? uint16_t(w & ~(1u << 7)) : w; },
     {"IN 7 missed 1 of 17 high level(s)"}},
    {"an output that does not hold", [](uint16_t w) { return uint16_t(w & ~(1u << 1)); },
     [](uint16_t w) { return uint16_t(w & ~(1u << 1)); }, {"OUT 1 does not hold what was written"}},
    {"nothing comes back", Same, [](uint16_t) { return uint16_t(0); },
     {"no input follows its output: IN 0..15 all stay low (loopback plug missing?)"}},
};

TEST(DigitalLoopback, ReadingsNameTheFaultsAndNothingElse) {
  const std::vector<uint16_t> patterns = DigitalLoopbackPatterns();
  ASSERT_EQ(patterns.size(), 34u);
  for (const DiagnosisCase &c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<PatternReading> readings;
    for (uint16_t p : patterns) {
      const uint16_t out = c.outputs(p);
      readings.push_back({p, out, c.inputs(out)});
    }
    EXPECT_EQ(DiagnoseDigitalLoopback(readings), c.faults);
  }
}

} // namespace
