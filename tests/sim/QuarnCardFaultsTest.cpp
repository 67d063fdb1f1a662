// quarn-sim's --fault texts: each taken into the card's faults, or refused with a reason
// and the faults left as they were.
#include <functional>

#include <gtest/gtest.h>

#include "sim/QuarnCardFaults.h"

namespace {

TEST(QuarnCardFaults, TextsAreTakenOrRefusedWholly) {
  struct Case {
    const char *text;
    bool taken;
    std::function<void(sim::QuarnCardFaults &)> expect; // the faults it gives
  };
  const Case cases[] = {
      {"stuck-input=3", true, [](auto &f) { f.stuckInput = 3; }},
      {"stuck-input=15:1", true, [](auto &f) { f.stuckInput = 15, f.stuckHigh = true; }},
      {"shorted-inputs=4,9", true, [](auto &f) { f.shortedInputs = {4, 9}; }},
      {"dead-counter=2", true, [](auto &f) { f.deadCounter = 2; }},
      {"ad-offset=1:-0.25", true, [](auto &f) { f.adOffsetVolts = {-0.25, 0.0}; }},
      {"stuck-input=16", false, {}},
      {"stuck-input=3:2", false, {}},
      {"stuck-input=", false, {}},
      {"shorted-inputs=4,4", false, {}},
      {"shorted-inputs=4", false, {}},
      {"dead-counter=0", false, {}},
      {"ad-offset=3:0.1", false, {}},
      {"ad-offset=1:nan", false, {}},
      {"ad-offset=1:0.1V", false, {}},
      {"melted", false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    sim::QuarnCardFaults faults, expected;
    if (c.expect) c.expect(expected);
    const std::string error = sim::AddQuarnCardFault(c.text, faults);
    EXPECT_EQ(error.empty(), c.taken) << error;
    EXPECT_EQ(faults, expected);
  }
}

} // namespace
