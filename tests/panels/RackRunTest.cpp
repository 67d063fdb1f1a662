// The self-test of a rack of simulated Quarn cards at once, in the process: each card
// gets its own verdict, the transfers of different cards share frames, a slave that is
// not a Quarn card is left alone, and every card is put back, also after a stop.
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "master/Datagram.h"
#include "master/WireBytes.h"
#include "panels/RackDocument.h"
#include "panels/RackRun.h"
#include "sim/FaultPlan.h"
#include "sim/QuarnCard.h"
#include "tests/master/RunningMasterFixture.h"

namespace {

// What each card must be put back to, set to something other than a card's defaults.
struct CardState {
  // Each field is written to its own object: outputs 0x2300, da1 0x2310, pwmFrequency1 0x2320
  // (four bytes) and settings 0x2401.
  uint16_t outputs, da1;
  uint32_t pwmFrequency1;
  uint16_t settings;
  // Defaulted comparison lets EXPECT_EQ compare whole states.
  bool operator==(const CardState &) const = default;
};
constexpr CardState kBefore{0x1234, 100, 0x00320000, 0x3103};

// Zero settle times keep the runs short; the stop test raises the digital settle time to leave a
// window.
SelfTestOptions Quick() {
  SelfTestOptions options;
  options.digitalSettleMs = 0;
  options.analogSettleMs = 0;
  return options;
}

class Rack : public RunningMasterFixture {
protected:
  // `cards` cards with the loopback plug in, each as `tweak` makes it; a slave that
  // `other` gives instead of a card at its position.
  void Start(size_t cards, const std::function<void(size_t, sim::QuarnCardConfig &)> &tweak = {},
             const std::function<std::unique_ptr<sim::SimSlave>(size_t)> &other = {}) {
    std::vector<std::unique_ptr<sim::SimSlave>> slaves;
    for (size_t p = 0; p < cards; ++p) {
      // When `other` returns a slave it takes that position, and the position is left out of
      // `quarnCards`, so it is neither set nor checked afterwards.
      if (auto slave = other ? other(p) : nullptr) {
        slaves.push_back(std::move(slave));
        continue;
      }
      sim::QuarnCardConfig config;
      config.coe.startInInit = true;
      config.harness.analogLoopback = true;
      // Card p gets serial 0x101 + p, which the serial check in the eight-card test relies on
      // while 1 + p is a single digit.
      config.serial = uint32_t(0x101 + p);
      if (tweak) tweak(p, config);
      slaves.push_back(sim::MakeQuarnCard(config));
      quarnCards.push_back(uint16_t(p));
    }
    StartWith(std::move(slaves));
    // Runs after StartWith because the SDO writes need the running master; every card then starts
    // from kBefore, so putting it back is visible.
    for (uint16_t p : quarnCards) Set(p, kBefore);
  }

  void Set(uint16_t position, const CardState &s) {
    // Splits the value little-endian and downloads its first `size` bytes to subindex 0; a nonzero
    // result fails the test with the index in hex.
    const auto write = [&](uint16_t index, uint32_t value, uint32_t size) {
      uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
      uint32_t abort = 0;
      ASSERT_EQ(SdoDownload(*master, position, index, 0, bytes, size, abort), 0) << std::hex << index;
    };
    write(0x2300, s.outputs, 2);
    write(0x2310, s.da1, 2);
    write(0x2320, s.pwmFrequency1, 4);
    write(0x2401, s.settings, 2);
  }

  CardState State(uint16_t position) {
    CardState s{};
    // Reads the simulated card directly rather than over the bus, so the check does not depend on
    // the code under test.
    segment.WithSlave(position, [&](sim::SimSlave &slave) {
      auto &card = dynamic_cast<sim::QuarnCard &>(slave);
      s = {card.Outputs(), card.DaCode(1), card.PwmFrequency(1), card.IoSettings()};
    });
    return s;
  }

  void ExpectEveryCardBack() {
    for (uint16_t p : quarnCards) EXPECT_EQ(State(p), kBefore) << "card " << p;
  }

  // Every slave on the segment is named, non-cards too, so the run itself has to skip them. Wait
  // gives up after 60 s, and the summary is kept for the test to inspect.
  std::vector<RackCardResult> Run(const SelfTestOptions &options = Quick(), RackRun::Hooks hooks = {}) {
    std::vector<uint16_t> positions;
    for (uint16_t p = 0; p < segment.SlaveCount(); ++p) positions.push_back(p);
    RackRun rack(*master, positions, options, std::move(hooks));
    EXPECT_EQ(rack.Start(), "");
    EXPECT_TRUE(rack.Wait(60000)) << "the rack run did not end";
    summary = rack.Summary();
    return rack.Results();
  }

  // The most cards whose fixed-address datagrams one frame carried.
  size_t MostCardsInOneFrame() {
    // Walks every frame the link sent and counts the distinct station addresses among its
    // configured-address reads and writes. Broadcast and logical datagrams are left out, so the
    // master's own traffic adds nothing.
    std::lock_guard<std::mutex> guard(sentLock);
    size_t most = 0;
    for (const std::vector<uint8_t> &frame : sentFrames) {
      std::set<uint16_t> stations;
      // 14 bytes of Ethernet header and 2 of EtherCAT header.
      size_t at = 16; // after the Ethernet and EtherCAT headers
      for (bool more = true; more && at + 12 <= frame.size();) {
        const auto type = DatagramType(wire::GetU8(frame, at));
        // Each datagram's length field has the data length in its low 11 bits and a flag in bit 15
        // that says another datagram follows.
        const uint16_t length = wire::GetU16(frame, at + 6);
        if (type == DatagramType::FPRD || type == DatagramType::FPWR || type == DatagramType::FPRW)
          stations.insert(wire::GetU16(frame, at + 2));
        more = (length & 0x8000) != 0;
        // 12 covers the 10-byte datagram header and the 2-byte working counter after the data.
        at += 12 + (length & 0x07FF);
      }
      most = std::max(most, stations.size());
    }
    return most;
  }

  std::vector<uint16_t> quarnCards;
  RackSummary summary;
};

// Renders results as "position:VERDICT" with failed checks joined by '+', each followed by a
// space, e.g. "2:FAIL(counters) ".
std::string Verdicts(const std::vector<RackCardResult> &results) {
  std::string text;
  for (const RackCardResult &r : results) {
    std::string failed;
    for (const std::string &f : r.FailedChecks()) failed += (failed.empty() ? "" : "+") + f;
    text += std::to_string(r.position) + ":" + RackCardVerdictText(r.Verdict()) +
            (failed.empty() ? "" : "(" + failed + ")") + " ";
  }
  return text;
}

TEST_F(Rack, EightGoodCardsPassTogetherWithTheirTransfersInSharedFrames) {
  Start(8);
  std::atomic<size_t> doneCalls{0};
  RackRun::Hooks hooks;
  hooks.onCardDone = [&](const RackCardResult &) { ++doneCalls; };
  const std::vector<RackCardResult> results = Run(Quick(), hooks);
  EXPECT_EQ(Verdicts(results), "0:PASS 1:PASS 2:PASS 3:PASS 4:PASS 5:PASS 6:PASS 7:PASS ");
  // Each card's own report: card p has serial number 0x101 + p.
  for (const RackCardResult &r : results)
    EXPECT_EQ(r.report.identity.serialNumber, "000000260000010" + std::to_string(1 + r.position));
  EXPECT_EQ(summary.cards, 8u);
  EXPECT_EQ(summary.passed, 8u);
  EXPECT_EQ(summary.Verdict(), SelfTestVerdict::Pass);
  EXPECT_EQ(doneCalls.load(), 8u);
  ExpectEveryCardBack();
  // One card at a time would put one card's datagrams in a frame (and the master's own).
  EXPECT_GE(MostCardsInOneFrame(), 4u);
}

// Card 2 has counter 1 dead and card 5 has input 3 stuck; the other four must pass untouched by
// those faults.
TEST_F(Rack, FaultsOnTwoCardsFailThoseCardsAloneAndAreNamed) {
  Start(6, [](size_t p, sim::QuarnCardConfig &c) {
    if (p == 2) c.faults.deadCounter = 1;
    if (p == 5) c.faults.stuckInput = 3;
  });
  const std::vector<RackCardResult> results = Run();
  EXPECT_EQ(Verdicts(results), "0:PASS 1:PASS 2:FAIL(counters) 3:PASS 4:PASS 5:FAIL(digital) ");
  const auto faults = [&](size_t p, SelfTestCheck check) {
    std::string all;
    // Indexes a report's checks by enum value, so it expects each report to hold its checks in
    // that order.
    for (const std::string &f : results[p].report.checks[size_t(check)].faults) all += f + "; ";
    return all;
  };
  EXPECT_NE(faults(2, SelfTestCheck::Counters).find("counter 1 dead"), std::string::npos);
  EXPECT_NE(faults(5, SelfTestCheck::Digital).find("IN 3 stuck low"), std::string::npos);
  EXPECT_EQ(RackSummaryLines(results, summary).back(), "FAIL 2 of 6 cards: 2 (counters), 5 (digital)");
  ExpectEveryCardBack();
}

// The non-card slave holds values at 0x2300 and 0x2401, indices a card also uses, so any write to
// it would change the bytes checked at the end.
TEST_F(Rack, ASlaveThatIsNotAQuarnCardIsSkippedAndUntouched) {
  Start(4, {}, [](size_t p) -> std::unique_ptr<sim::SimSlave> {
    if (p != 2) return nullptr;
    sim::ObjectDictionary od;
    od.SetU16(0x2300, 0, 0x00F0);
    od.SetU16(0x2401, 0, 0x0001);
    sim::CoeSlaveConfig config;
    config.dictionary = std::move(od);
    config.startInInit = true;
    return sim::MakeCoeSlave(config);
  });
  const std::vector<RackCardResult> results = Run();
  EXPECT_EQ(Verdicts(results), "0:PASS 1:PASS 2:SKIP 3:PASS ");
  EXPECT_NE(results[2].skipReason.find("not a Quarn card"), std::string::npos) << results[2].skipReason;
  // The skipped slave is out of the card count and does not spoil the Pass.
  EXPECT_EQ(summary.cards, 3u);
  EXPECT_EQ(summary.skipped, 1u);
  EXPECT_EQ(summary.Verdict(), SelfTestVerdict::Pass);
  EXPECT_EQ(RackSummaryLines(results, summary).back().rfind("PASS 3 of 3 cards in ", 0), 0u);
  segment.WithSlave(2, [](sim::SimSlave &slave) {
    const sim::ObjectDictionary &od = dynamic_cast<sim::CoeSlave &>(slave).Dictionary();
    EXPECT_EQ(od.Find(0x2300, 0)->value, (std::vector<uint8_t>{0xF0, 0x00}));
    EXPECT_EQ(od.Find(0x2401, 0)->value, (std::vector<uint8_t>{0x01, 0x00}));
  });
  ExpectEveryCardBack();
}

// A card whose every mailbox request is answered with an abort fails; its neighbours,
// whose transfers share its frames, pass.
TEST_F(Rack, ACardThatAnswersWronglyFailsAlone) {
  // Only one rate in the plan is nonzero, set to 1.0, and the plan goes on card 1 alone.
  Start(4);
  sim::FaultRates aborts{};
  aborts = {0, 0, 0, 0, 0, 0, 1.0, 0, 0};
  sim::FaultPlan plan(1, aborts);
  segment.WithSlave(1, [&](sim::SimSlave &slave) { dynamic_cast<sim::CoeSlave &>(slave).SetFaultPlan(&plan); });
  const std::vector<RackCardResult> results = Run();
  segment.WithSlave(1, [&](sim::SimSlave &slave) { dynamic_cast<sim::CoeSlave &>(slave).SetFaultPlan(nullptr); });
  EXPECT_EQ(results[1].Verdict(), RackCardVerdict::Fail);
  // An abort is an answer that arrived, so it must not mark the link bad.
  EXPECT_FALSE(results[1].report.link.bad) << "an answer is the card's, not the link's";
  for (size_t p : {0, 2, 3}) EXPECT_EQ(results[p].Verdict(), RackCardVerdict::Pass) << Verdicts(results);
}

TEST_F(Rack, AStopPartWayPutsEveryCardBack) {
  Start(4);
  SelfTestOptions options = Quick();
  // Five milliseconds of digital settling keeps each card in its digital check long enough for the
  // poll to see all four there.
  options.digitalSettleMs = 5;
  RackRun rack(*master, {0, 1, 2, 3}, options);
  ASSERT_EQ(rack.Start(), "");
  // Stop once every card's digital check is under way.
  for (int i = 0; i < 5000; ++i) {
    const auto progress = rack.Progress();
    if (std::all_of(progress.begin(), progress.end(), [](const RackCardProgress &p) {
          return p.check == SelfTestCheck::Digital;
        }))
      break;
    platform::SleepMs(1);
  }
  rack.Stop();
  ASSERT_TRUE(rack.Wait(30000));
  const std::vector<RackCardResult> results = rack.Results();
  EXPECT_EQ(Verdicts(results), "0:INTERRUPTED 1:INTERRUPTED 2:INTERRUPTED 3:INTERRUPTED ");
  // Every interrupted card must still report that it was restored; restoreError explains a
  // failure.
  for (const RackCardResult &r : results) EXPECT_TRUE(r.report.restored) << r.position << ": " << r.report.restoreError;
  EXPECT_EQ(rack.Summary().Verdict(), SelfTestVerdict::Interrupted);
  for (const RackCardProgress &p : rack.Progress()) EXPECT_EQ(p.stage, RackCardProgress::Stage::Done);
  ExpectEveryCardBack();
}

TEST_F(Rack, AtTwoPercentLossEveryVerdictIsStillRight) {
  // Card 4 has inputs 4 and 9 shorted, so it alone should fail, in its digital check.
  Start(6, [](size_t p, sim::QuarnCardConfig &c) {
    if (p == 4) c.faults.shortedInputs = {4, 9};
  });
  sim::FaultRates rates{};
  rates = {0.02, 0, 0, 0, 0, 0, 0, 0, 0}; // 2 % of the answers dropped
  sim::FaultPlan loss(7, rates);
  link.SetFaultPlan(&loss);
  const std::vector<RackCardResult> results = Run();
  link.SetFaultPlan(nullptr);
  EXPECT_EQ(Verdicts(results), "0:PASS 1:PASS 2:PASS 3:PASS 4:FAIL(digital) 5:PASS ");
  // Proves frames really were dropped, so the right verdicts came despite losses rather than
  // without them.
  EXPECT_GT(loss.Injected(sim::Fault::DroppedFrame), 0u);
  ExpectEveryCardBack();
}

} // namespace
