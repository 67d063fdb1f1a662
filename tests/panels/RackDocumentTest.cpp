// How a rack run is named on the command line and what its report says: the positions
// a list takes, and the summary's last line, the one a line's script reads.
#include <gtest/gtest.h>

#include "panels/RackDocument.h"
#include "panels/RackPositions.h"

namespace {

// Each case gives a text, the positions it should yield and whether it means every slave, or else
// a fragment of the refusal. The accepted cases show that a list comes out sorted with each
// position once ("5-7,0,6" gives 0, 5, 6, 7), that 65535 is the highest position and 65536 is
// refused, that spaces are not trimmed and that only lower-case "all" is taken.
TEST(RackPositions, ListsAndRangesOrRefusedWithAReason) {
  struct Case {
    const char *text;
    // Expected positions in ascending order with no repeats.
    std::vector<uint16_t> named; // empty with `all` or a refusal
    bool all;
    const char *refusal; // a part of the reason, nullptr when taken
  };
  const Case cases[] = {
      {"all", {}, true, nullptr},
      {"0,2,5-9", {0, 2, 5, 6, 7, 8, 9}, false, nullptr},
      {"7", {7}, false, nullptr},
      {"9-9", {9}, false, nullptr},
      {"5-7,0,6", {0, 5, 6, 7}, false, nullptr}, // in order, each once
      {"65535", {65535}, false, nullptr},
      {"65530-65535", {65530, 65531, 65532, 65533, 65534, 65535}, false, nullptr},
      {"65536", {}, false, "'65536' is not a position"},
      {"9-5", {}, false, "the range '9-5' ends before it begins"},
      {"0,,2", {}, false, "'' is not a position"},
      {"0,", {}, false, "'' is not a position"},
      {"", {}, false, "'' is not a position"},
      {"-3", {}, false, "'-3' is not a position"},
      {"1-", {}, false, "'1-' is not a position"},
      {"1-2-3", {}, false, "'1-2-3' is not a position"},
      {"0x10", {}, false, "'0x10' is not a position"},
      {"ALL", {}, false, "'ALL' is not a position"},
      {"1, 2", {}, false, "' 2' is not a position"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    RackPositions positions;
    // Seeded with 42 so that a refusal which touched the output would show up in the check below.
    positions.named = {42}; // left alone by a refusal
    const std::string error = ParseRackPositions(c.text, positions);
    if (c.refusal) {
      // Only a part of the reason is matched, so the wording around the quoted text may change.
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
      EXPECT_EQ(positions.named, std::vector<uint16_t>{42});
      continue;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(positions.all, c.all);
    EXPECT_EQ(positions.named, c.named);
  }
}

// The slave count given here is 3, so "all" becomes 0, 1, 2 and a named list is kept as it is. A
// named position at or past the count is refused with the bus's size and range; for {1, 3} only 3
// is named. With no slaves at all, "all" resolves to an empty list and is not an error.
TEST(RackPositions, AreResolvedAgainstTheBus) {
  std::vector<uint16_t> resolved;
  EXPECT_EQ(ResolveRackPositions({true, {}}, 3, resolved), "");
  EXPECT_EQ(resolved, (std::vector<uint16_t>{0, 1, 2}));
  EXPECT_EQ(ResolveRackPositions({false, {0, 2}}, 3, resolved), "");
  EXPECT_EQ(resolved, (std::vector<uint16_t>{0, 2}));
  EXPECT_EQ(ResolveRackPositions({false, {1, 3}}, 3, resolved),
            "no slave at position 3: the bus has 3 slave(s), at positions 0 to 2");
  EXPECT_EQ(ResolveRackPositions({true, {}}, 0, resolved), "");
  EXPECT_TRUE(resolved.empty());
}

// A tested card whose `failed` checks failed (none: it passed).
RackCardResult Card(uint16_t position, std::vector<SelfTestCheck> failed, double ms = 300) {
  // Builds a card whose report lists every check, so a card is judged on all of them rather than
  // on a partial report.
  RackCardResult r;
  r.position = position;
  // Serial "00000026" followed by the position zero-padded to eight digits, e.g. position 15 gives
  // 6 zeros and "15", so "0000002600000015".
  r.report.identity.serialNumber = "00000026" + std::string(8 - std::to_string(position).size(), '0') +
                                   std::to_string(position);
  // A check listed in `failed` is Failed and every other check Passed.
  for (SelfTestCheck check : kSelfTestChecks) {
    const bool fails = std::find(failed.begin(), failed.end(), check) != failed.end();
    r.report.checks.push_back({check, fails ? CheckOutcome::Failed : CheckOutcome::Passed, "summary", {}, {}});
  }
  r.report.elapsedMs = ms;
  return r;
}

// Tallies a summary from the verdicts: a skipped slave counts only under `skipped` and never under
// `cards`. Positions whose link went bad are collected in result order. The default of 410 ms is
// what the expected last lines show as "0.41 s".
RackSummary Sum(const std::vector<RackCardResult> &results, double ms = 410) {
  RackSummary s;
  for (const RackCardResult &r : results) {
    switch (r.Verdict()) {
    case RackCardVerdict::Pass: ++s.passed, ++s.cards; break;
    case RackCardVerdict::Fail: ++s.failed, ++s.cards; break;
    case RackCardVerdict::Interrupted: ++s.interrupted, ++s.cards; break;
    case RackCardVerdict::Skipped: ++s.skipped; break;
    }
    if (r.report.link.bad) s.linkFailed.push_back(r.position);
  }
  s.elapsedMs = ms;
  return s;
}

TEST(RackSummary, TheLastLineGivesTheVerdictAndEveryFailedCard) {
  // All of these cards pass every check, so each one shows what alone turns a verdict: a bad link
  // is named "(link)", a stop makes it interrupted, and a card not put back is named "(restore)".
  RackCardResult linkLost = Card(11, {});
  linkLost.report.link.bad = true;
  RackCardResult stopped = Card(1, {});
  stopped.report.interrupted = true;
  RackCardResult notRestored = Card(4, {});
  notRestored.report.restored = false;
  RackCardResult skipped;
  skipped.position = 2;
  skipped.skipped = true;
  skipped.skipReason = "not a Quarn card (vendor 0x00000002, product 0x044C2C52)";
  struct Case {
    const char *name;
    std::vector<RackCardResult> cards;
    std::string last;
  };
  // The last line has three forms. PASS gives n of n cards and the time. FAIL gives the failed
  // count out of the cards and then each failed card as position and checks. INTERRUPTED gives the
  // stopped count and then the passed and failed counts. Slaves that are all skipped make FAIL
  // with no count.
  const Case cases[] = {
      {"all pass", {Card(0, {}), Card(1, {}), Card(15, {})}, "PASS 3 of 3 cards in 0.41 s"},
      {"a skipped slave is not a card", {Card(0, {}), skipped, Card(3, {})}, "PASS 2 of 2 cards in 0.41 s"},
      {"failures named by position and check",
       {Card(0, {}), Card(3, {SelfTestCheck::Digital}), linkLost}, "FAIL 2 of 3 cards: 3 (digital), 11 (link)"},
      {"several checks of one card", {Card(0, {SelfTestCheck::Digital, SelfTestCheck::Analog})},
       "FAIL 1 of 1 cards: 0 (digital, analog)"},
      {"a card not put back fails", {Card(0, {}), notRestored}, "FAIL 1 of 2 cards: 4 (restore)"},
      {"only slaves that are not cards", {skipped}, "FAIL no Quarn card among the slaves named"},
      {"stopped", {Card(0, {}), stopped, Card(3, {SelfTestCheck::Pwm})},
       "INTERRUPTED 1 of 3 cards stopped; 1 passed, 1 failed: 3 (pwm)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = RackSummaryLines(c.cards, Sum(c.cards));
    EXPECT_EQ(lines.back(), c.last);
    // A header and a row per slave come first.
    ASSERT_GE(lines.size(), c.cards.size() + 2);
    // rfind with start 0 tests whether the line begins with the text.
    EXPECT_EQ(lines[0].rfind("position  serial", 0), 0u) << lines[0];
    for (size_t i = 0; i < c.cards.size(); ++i)
      EXPECT_EQ(lines[1 + i].rfind(std::to_string(c.cards[i].position) + " ", 0), 0u) << lines[1 + i];
  }
}

TEST(RackSummary, TheLinkIsSaidOnceForTheRun) {
  RackCardResult a = Card(3, {}), b = Card(7, {});
  a.report.link.bad = b.report.link.bad = true;
  const std::vector<RackCardResult> cards{Card(0, {}), a, b};
  RackSummary summary = Sum(cards);
  // The run's frame and datagram counts are set directly; they are only used in the summary's link
  // line, never in a card's block.
  summary.framesSent = 900, summary.framesLost = 120, summary.datagramsLost = 150, summary.datagramsRepeated = 140;
  std::string lines;
  for (const std::string &line : RackSummaryLines(cards, summary)) lines += line + "\n";
  EXPECT_NE(lines.find("link: 120 of 900 frames lost during the run, 150 datagram(s) lost and 140 sent again; the link "
                       "is bad: card(s) 3, 7 lost a transfer on every attempt"),
            std::string::npos)
      << lines;
  // Each card's block names what it lost, without the run's counts.
  for (const std::string &line : RackCardLines(RackCardDocument("qa", a)))
    EXPECT_EQ(line.find("frames"), std::string::npos) << line;

  // A run without losses says nothing of the link.
  const std::vector<RackCardResult> good{Card(0, {})};
  // No line may start with "link" when no card had a bad link and no losses were set.
  for (const std::string &line : RackSummaryLines(good, Sum(good))) EXPECT_EQ(line.rfind("link", 0), std::string::npos);
}

// The document lists all three slaves in order, the skipped one included, while "cardsTested"
// counts only the two cards. The vendor id 2 is written as an eight-digit hex string.
TEST(RackDocument, ListsEveryCardWithItsOwnDocument) {
  RackCardResult skipped;
  skipped.position = 1;
  skipped.skipped = true;
  skipped.skipReason = "not a Quarn card (vendor 0x00000002, product 0x044C2C52)";
  skipped.report.identity.vendorId = 2;
  const std::vector<RackCardResult> cards{Card(0, {}), skipped, Card(2, {SelfTestCheck::Counters})};
  const SelfTestJson doc = RackDocument("qa", cards, Sum(cards));
  EXPECT_EQ(doc["verdict"], "FAIL");
  EXPECT_EQ(doc["cardsTested"], 2);
  ASSERT_EQ(doc["cards"].size(), 3u);
  EXPECT_EQ(doc["cards"][0]["verdict"], "PASS");
  EXPECT_EQ(doc["cards"][0]["checks"].size(), 5u);
  EXPECT_EQ(doc["cards"][1]["verdict"], "SKIP");
  EXPECT_EQ(doc["cards"][1]["identity"]["vendorId"], "0x00000002");
  EXPECT_EQ(doc["cards"][2]["failedChecks"], SelfTestJson::array({"counters"}));
  EXPECT_EQ(RackCardLines(doc["cards"][1]),
            std::vector<std::string>{"Slave at position 1 on qa skipped: not a Quarn card (vendor 0x00000002, product "
                                     "0x044C2C52); nothing was written to it"});
}

} // namespace
