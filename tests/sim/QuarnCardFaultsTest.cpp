// quarn-sim's --fault texts: each taken into the card's faults, or refused with a reason
// and the faults left as they were.
#include <functional>

#include <gtest/gtest.h>

#include "sim/QuarnCardFaults.h"
#include "sim/RackFaults.h"

namespace {

// Each case starts from default-constructed faults; the expect function builds the wanted result
// by setting fields on another default set. A refused text (empty expect) must therefore leave
// every field at its default, so a text half taken before its error was found fails the
// whole-struct comparison. The pairs pin the limits: input 15 is taken and 16 refused, a level
// after ':' is 1 or nothing, shorted inputs need two different numbers, counter 0 is refused, and
// ad-offset channel 1 lands in adOffsetVolts[0].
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
    // Taken means an empty error string; a refusal streams its reason into the failure message.
    EXPECT_EQ(error.empty(), c.taken) << error;
    EXPECT_EQ(faults, expected);
  }
}

// A rack: "FAULT" for every card, "POS:FAULT" for one, in the order given; a fault's
// own colons (stuck-input=N:1, ad-offset=CH:VOLTS) are not taken for a position.
TEST(RackFaults, GoToEveryCardOrToTheOneNamed) {
  // Four texts, in order: ad-offset 2 with no position goes to every card (adOffsetVolts[1] = 0.1
  // below), then one fault each for positions 0 and 2. Position 3 is named by none, so it gets
  // only the rack-wide fault.
  sim::RackFaults rack;
  for (const char *text : {"ad-offset=2:0.1", "0:stuck-input=3:1", "2:dead-counter=1", "2:ad-offset=1:0.3"})
    ASSERT_EQ(rack.Add(text), "") << text;
  struct Case {
    size_t position;
    std::function<void(sim::QuarnCardFaults &)> expect;
  };
  const Case cases[] = {
      {0, [](auto &f) { f.adOffsetVolts = {0.0, 0.1}, f.stuckInput = 3, f.stuckHigh = true; }},
      {1, [](auto &f) { f.adOffsetVolts = {0.0, 0.1}; }},
      {2, [](auto &f) { f.adOffsetVolts = {0.3, 0.1}, f.deadCounter = 1; }},
      {3, [](auto &f) { f.adOffsetVolts = {0.0, 0.1}; }},
  };
  for (const Case &c : cases) {
    sim::QuarnCardFaults faults, expected;
    c.expect(expected);
    rack.ApplyTo(c.position, faults);
    EXPECT_EQ(faults, expected) << "card " << c.position;
  }
  // Check takes the number of cards: 3 covers the highest named position 2, and 2 does not, giving
  // the message with the last position 1.
  EXPECT_EQ(rack.Check(3), "");
  EXPECT_EQ(rack.Check(2), "a fault for position 2, but the Quarn cards are at positions 0 to 1");
  EXPECT_NE(rack.Check(0), "");
}

TEST(RackFaults, RefusesWhatNamesNoCardOrNoFault) {
  // No position, an unknown fault, a position of 65536, no fault, an empty fault and a non-numeric
  // position are all refused, and a refused text adds nothing to the rack.
  for (const char *text : {"3:melted", ":dead-counter=1", "65536:dead-counter=1", "7", "3:", "x:dead-counter=1"}) {
    sim::RackFaults rack;
    EXPECT_NE(rack.Add(text), "") << text;
    EXPECT_TRUE(rack.Empty()) << text;
  }
  sim::RackFaults rack;
  // 65535 is the highest position taken, and a rack of 65536 cards covers it.
  EXPECT_EQ(rack.Add("65535:dead-counter=2"), "");
  EXPECT_EQ(rack.Check(65536), "");
}

} // namespace
