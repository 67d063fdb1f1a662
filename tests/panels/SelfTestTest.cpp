// The production self-test against a simulated Quarn card in the process, with the
// loopback plug in and the faults a real card can have: each fault fails exactly the
// check that should find it and is named in its words, and the card is always put back.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include <gtest/gtest.h>

#include "panels/SelfTest.h"
#include "panels/SelfTestTransfers.h"
#include "bus/AlState.h"
#include "master/WireBytes.h"
#include "sim/CoeSlave.h"
#include "sim/FaultPlan.h"
#include "sim/QuarnCard.h"
#include "tests/master/RunningMasterFixture.h"

namespace {

// What the test must put back, set to something other than the card's defaults.
struct CardState {
  // The values written in Set and read back in State, compared member by member through the
  // defaulted operator==.
  uint16_t outputs, da1, da2;
  uint32_t pwmFrequency1;
  uint16_t pwmDuty2, settings;
  bool operator==(const CardState &) const = default;
};
// Each test writes kBefore over the card's defaults before the self-test runs, and compares
// State() with it afterwards to prove the card was put back.
constexpr CardState kBefore{0x1234, 100, 4000, 0x00320000, 0x1000, 0x3103};

class SelfTest : public RunningMasterFixture {
protected:
  // A card on the test bench with the loopback plug in, and the state above.
  void Start(const std::function<void(sim::QuarnCardConfig &)> &tweak = {}) {
    sim::QuarnCardConfig config;
    config.coe.startInInit = true;
    config.harness.analogLoopback = true;
    if (tweak) tweak(config);
    // The card must be running behind the master before Set, because Set writes through SDO
    // downloads over the bus.
    StartWith(sim::MakeQuarnCard(config));
    Set(kBefore);
  }

  void Set(const CardState &s) {
    const auto write = [&](uint16_t index, uint32_t value, uint32_t size) {
      // The value is split into little-endian bytes and only the first `size` of them are sent, so
      // a size of 2 carries the low 16 bits.
      uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
      uint32_t abort = 0;
      // A failed ASSERT here only leaves the lambda, so the remaining writes are still tried. The
      // hex index in the message names the object that failed.
      ASSERT_EQ(SdoDownload(*master, 0, index, 0, bytes, size, abort), 0) << std::hex << index;
    };
    write(0x2300, s.outputs, 2);
    write(0x2310, s.da1, 2);
    write(0x2311, s.da2, 2);
    write(0x2320, s.pwmFrequency1, 4);
    write(0x2331, s.pwmDuty2, 4);
    write(0x2401, s.settings, 2);
  }

  CardState State() {
    CardState s{};
    // The state is read from the simulated card itself, not over the bus. It stays readable while
    // a fault plan kills the link, and watcher threads can poll it without sending frames.
    segment.WithSlave(0, [&](sim::SimSlave &slave) {
      auto &card = dynamic_cast<sim::QuarnCard &>(slave);
      s = {card.Outputs(), card.DaCode(1), card.DaCode(2), card.PwmFrequency(1), card.PwmDuty(2), card.IoSettings()};
    });
    return s;
  }

  // Precondition: the report must hold an entry for `check`, because the find_if result is
  // dereferenced without comparing it to end().
  static const CheckResult &Result(const SelfTestReport &report, SelfTestCheck check) {
    return *std::find_if(report.checks.begin(), report.checks.end(),
                         [&](const CheckResult &r) { return r.check == check; });
  }
  // All fault texts are joined so one substring search covers every fault. For example, {"a", "b"}
  // gives "a; b; ", with a trailing separator.
  static std::string Faults(const CheckResult &r) {
    std::string all;
    for (const std::string &f : r.faults) all += f + "; ";
    return all;
  }

  // Fast settling: the simulated card follows at once.
  static SelfTestOptions Quick() {
    SelfTestOptions options;
    options.digitalSettleMs = 0;
    options.analogSettleMs = 0;
    return options;
  }
};

TEST_F(SelfTest, AGoodCardPassesEveryCheckAndIsPutBackAsItWas) {
  Start();
  const SelfTestReport report = RunSelfTest(*master, 0, Quick());
  for (const CheckResult &r : report.checks)
    EXPECT_EQ(r.outcome, CheckOutcome::Passed) << SelfTestCheckName(r.check) << ": " << r.summary;
  EXPECT_EQ(report.Verdict(), SelfTestVerdict::Pass);
  EXPECT_TRUE(report.FailedChecks().empty());
  // These are the identity texts the simulated card reports; the report must carry them through
  // unchanged.
  EXPECT_EQ(report.identity.serialNumber, "0000002600000101");
  EXPECT_EQ(report.identity.productionDate, "2026.06.18");
  EXPECT_EQ(report.identity.hardwareVersion, "HW V1.2");
  EXPECT_TRUE(report.wroteToCard);
  EXPECT_TRUE(report.restored) << report.restoreError;
  EXPECT_EQ(State(), kBefore);
  segment.WithSlave(0, [](sim::SimSlave &slave) {
    auto &card = dynamic_cast<sim::QuarnCard &>(slave);
    // The counter check makes pulses on the card, and both counters must be back at zero after the
    // restore.
    EXPECT_EQ(card.Counter(1), 0);
    EXPECT_EQ(card.Counter(2), 0);
  });
  // Every value is in the report: 34 patterns read twice, the analog readings, ...
  EXPECT_EQ(Result(report, SelfTestCheck::Digital).measurements.size(), 68u);
  // One measurement per reading, so a change in the number of patterns or analog points shows up
  // here.
  EXPECT_EQ(Result(report, SelfTestCheck::Analog).measurements.size(), 6u);
}

// One simulated hardware fault and what the self-test must make of it.
struct FaultCase {
  const char *name;
  // Edits the default card configuration before the card starts.
  std::function<void(sim::QuarnCardConfig &)> fault;
  // The only check allowed to fail; every other check in the report must pass.
  SelfTestCheck fails;
  std::vector<std::string> named; // texts among the check's faults
};

// Names follow the input numbers, not the configured order: the short {15, 14} is reported as "IN
// 14 and IN 15". An AD1 offset of 0.07 V fails with the default tolerance, but passes with
// toleranceVolts 0.1 in a later test.
const FaultCase kFaults[] = {
    {"stuck low", [](auto &c) { c.faults.stuckInput = 3; }, SelfTestCheck::Digital, {"IN 3 stuck low"}},
    {"stuck high", [](auto &c) { c.faults.stuckInput = 12, c.faults.stuckHigh = true; }, SelfTestCheck::Digital,
     {"IN 12 stuck high"}},
    // The first and the last input, either way.
    {"IN 0 stuck low", [](auto &c) { c.faults.stuckInput = 0; }, SelfTestCheck::Digital, {"IN 0 stuck low"}},
    {"IN 0 stuck high", [](auto &c) { c.faults.stuckInput = 0, c.faults.stuckHigh = true; }, SelfTestCheck::Digital,
     {"IN 0 stuck high"}},
    {"IN 15 stuck low", [](auto &c) { c.faults.stuckInput = 15; }, SelfTestCheck::Digital, {"IN 15 stuck low"}},
    {"IN 15 stuck high", [](auto &c) { c.faults.stuckInput = 15, c.faults.stuckHigh = true; }, SelfTestCheck::Digital,
     {"IN 15 stuck high"}},
    {"shorted pair", [](auto &c) { c.faults.shortedInputs = {4, 9}; }, SelfTestCheck::Digital,
     {"IN 4 and IN 9 shorted"}},
    {"shorted neighbours", [](auto &c) { c.faults.shortedInputs = {15, 14}; }, SelfTestCheck::Digital,
     {"IN 14 and IN 15 shorted"}},
    {"dead counter 1", [](auto &c) { c.faults.deadCounter = 1; }, SelfTestCheck::Counters,
     {"counter 1 dead: counted none of the pulses on OUT14"}},
    {"counter inputs swapped in the harness", [](auto &c) { c.harness.counterInputFromOutput = {15, 14}; },
     SelfTestCheck::Counters,
     {"counter 1 counts the pulses on OUT15, not on OUT14 (inputs swapped?)",
      "counter 2 counts the pulses on OUT14, not on OUT15 (inputs swapped?)"}},
    {"AD2 reads 0.2 V low", [](auto &c) { c.faults.adOffsetVolts = {0.0, -0.2}; }, SelfTestCheck::Analog,
     {"AD2 off by -0.20"}},
    {"AD1 just beyond the tolerance", [](auto &c) { c.faults.adOffsetVolts = {0.07, 0.0}; }, SelfTestCheck::Analog,
     {"AD1 off by +0.0"}},
};

class SelfTestFault : public SelfTest, public ::testing::WithParamInterface<FaultCase> {};

// Each case starts a fresh card with its fault, runs every check, and expects exactly one failure
// that carries the expected texts while the card is still restored.
TEST_P(SelfTestFault, FailsExactlyTheCheckThatFindsItAndIsNamed) {
  const FaultCase &c = GetParam();
  Start(c.fault);
  const SelfTestReport report = RunSelfTest(*master, 0, Quick());
  for (const CheckResult &r : report.checks)
    EXPECT_EQ(r.outcome, r.check == c.fails ? CheckOutcome::Failed : CheckOutcome::Passed)
        << SelfTestCheckName(r.check) << ": " << r.summary;
  const CheckResult &failed = Result(report, c.fails);
  for (const std::string &text : c.named)
    EXPECT_NE(Faults(failed).find(text), std::string::npos) << text << " not in: " << Faults(failed);
  EXPECT_EQ(report.Verdict(), SelfTestVerdict::Fail);
  // FailedChecks lists only the faulty check's name, so a fault never spills into a second check.
  EXPECT_EQ(report.FailedChecks(), std::vector<std::string>{SelfTestCheckName(c.fails)});
  EXPECT_EQ(State(), kBefore);
}

// Test names keep only letters and digits. For example, "AD2 reads 0.2 V low" becomes
// "AD2reads02Vlow", which gtest accepts and which stays unique in this table.
INSTANTIATE_TEST_SUITE_P(Faults, SelfTestFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase> &info) {
                           std::string name;
                           for (const char *c = info.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

TEST_F(SelfTest, WithoutThePlugTheLoopbackChecksFailAndIdentityPasses) {
  Start([](sim::QuarnCardConfig &c) {
    c.harness.digitalLoopback = false;
    // With -1 for both, no output drives either counter input, as on a card without the plug.
    c.harness.counterInputFromOutput = {-1, -1};
    c.harness.analogLoopback = false;
  });
  const SelfTestReport report = RunSelfTest(*master, 0, Quick());
  // The failed names come in check order. Identity and PWM still pass, because they do not depend
  // on the plug.
  EXPECT_EQ(report.FailedChecks(), (std::vector<std::string>{"digital", "counters", "analog"}));
  EXPECT_EQ(Result(report, SelfTestCheck::Identity).outcome, CheckOutcome::Passed);
  EXPECT_EQ(Result(report, SelfTestCheck::Pwm).outcome, CheckOutcome::Passed);
  EXPECT_NE(Faults(Result(report, SelfTestCheck::Digital)).find("loopback plug missing"), std::string::npos);
  EXPECT_NE(Faults(Result(report, SelfTestCheck::Analog)).find("AD2 does not follow DA2"), std::string::npos);
  EXPECT_EQ(State(), kBefore);
}

// Even with only Analog requested, Identity runs and passes; every other check stays NotRun. The
// caller's 0.1 V tolerance accepts the 0.07 V offset that fails by default.
TEST_F(SelfTest, OnlyTheChecksAskedForRunAndTheToleranceIsTheCallers) {
  Start([](sim::QuarnCardConfig &c) { c.faults.adOffsetVolts = {0.07, 0.0}; });
  SelfTestOptions options = Quick();
  options.only = {SelfTestCheck::Analog};
  options.toleranceVolts = 0.1;
  const SelfTestReport report = RunSelfTest(*master, 0, options);
  for (const CheckResult &r : report.checks)
    EXPECT_EQ(r.outcome, r.check == SelfTestCheck::Identity || r.check == SelfTestCheck::Analog
                             ? CheckOutcome::Passed
                             : CheckOutcome::NotRun)
        << SelfTestCheckName(r.check);
  EXPECT_EQ(report.Verdict(), SelfTestVerdict::Pass);
}

TEST_F(SelfTest, AStoppedRunPutsTheCardBackAndSaysSo) {
  Start();
  // The self-test polls this flag through options.stop; the watcher sets it from another thread.
  std::atomic<bool> stop{false};
  // Stop as soon as the digital check has written its first pattern.
  std::thread watcher([&] {
    // The watcher polls for up to 5000 times at 1 ms each. The first change of the outputs away
    // from kBefore shows that the digital check has written a pattern.
    for (int i = 0; i < 5000 && !stop; ++i) {
      if (State().outputs != kBefore.outputs) stop = true;
      else platform::SleepMs(1);
    }
  });
  SelfTestOptions options = Quick();
  // A 5 ms settle time leaves the watcher time to set the flag while the digital check is still
  // running.
  options.digitalSettleMs = 5;
  options.stop = &stop;
  const SelfTestReport report = RunSelfTest(*master, 0, options);
  watcher.join();
  // Without the flag set, the run was never stopped and the remaining expectations would say
  // nothing.
  ASSERT_TRUE(stop);
  EXPECT_TRUE(report.interrupted);
  EXPECT_EQ(report.Verdict(), SelfTestVerdict::Interrupted);
  EXPECT_EQ(Result(report, SelfTestCheck::Digital).outcome, CheckOutcome::Interrupted);
  // Checks after the interrupted one do not start.
  EXPECT_EQ(Result(report, SelfTestCheck::Pwm).outcome, CheckOutcome::NotRun);
  EXPECT_TRUE(report.restored);
  EXPECT_EQ(State(), kBefore);
}

// A plain CoE slave with outputs preset to 0x00F0 shows whether the self-test writes to a card it
// did not recognise.
TEST_F(SelfTest, ASlaveThatIsNotAQuarnCardIsNotWrittenTo) {
  sim::ObjectDictionary od;
  od.SetU16(0x2300, 0, 0x00F0);
  od.SetU16(0x2401, 0, 0x0001);
  sim::CoeSlaveConfig config;
  config.dictionary = std::move(od);
  StartWith(sim::MakeCoeSlave(config));
  const SelfTestReport report = RunSelfTest(*master, 0, Quick());
  const CheckResult &identity = Result(report, SelfTestCheck::Identity);
  EXPECT_EQ(identity.outcome, CheckOutcome::Failed);
  EXPECT_NE(Faults(identity).find("not a Quarn card"), std::string::npos) << Faults(identity);
  for (const CheckResult &r : report.checks)
    if (r.check != SelfTestCheck::Identity) {
      EXPECT_EQ(r.outcome, CheckOutcome::NotRun) << SelfTestCheckName(r.check);
    }
  EXPECT_EQ(report.Verdict(), SelfTestVerdict::Fail);
  EXPECT_FALSE(report.wroteToCard);
  segment.WithSlave(0, [](sim::SimSlave &slave) {
    const sim::ObjectEntry *outputs = dynamic_cast<sim::CoeSlave &>(slave).Dictionary().Find(0x2300, 0);
    ASSERT_NE(outputs, nullptr);
    // The little-endian bytes F0 00 are the preset value, so nothing was written to 0x2300.
    EXPECT_EQ(outputs->value, (std::vector<uint8_t>{0xF0, 0x00}));
  });
}

// The link dies while the digital check runs: nothing measured is held against the
// card; the verdict names the link, in the words a line worker reads, with what it lost.
TEST_F(SelfTest, ALinkThatDiesMidTestFailsTheLinkNotTheCard) {
  Start();
  sim::FaultRates rates{};
  // Only the first rate is set, so every answer is dropped and nothing else is disturbed.
  rates = {1.0, 0, 0, 0, 0, 0, 0, 0, 0}; // every answer dropped
  sim::FaultPlan deadLink(1, rates);
  std::thread watcher([&] {
    for (int i = 0; i < 5000; ++i) {
      // The plan is installed only once the digital check has changed the outputs, so identity
      // passes over a healthy link first. The return also ends the watcher.
      if (State().outputs != kBefore.outputs) return link.SetFaultPlan(&deadLink);
      platform::SleepMs(1);
    }
  });
  SelfTestOptions options = Quick();
  options.digitalSettleMs = 5;
  // A short slaveBackMs keeps the run over the dead link brief.
  options.slaveBackMs = 100;
  const SelfTestReport report = RunSelfTest(*master, 0, options);
  watcher.join();
  // The link must let go of deadLink before the local plan is destroyed at the end of the test.
  link.SetFaultPlan(nullptr);
  EXPECT_TRUE(report.link.bad);
  EXPECT_NE(report.link.failure.find("lost on every attempt"), std::string::npos) << report.link.failure;
  EXPECT_GT(report.link.framesLost, 0u);
  EXPECT_GT(report.link.datagramsLost, 0u);
  EXPECT_EQ(report.Verdict(), SelfTestVerdict::Fail);
  EXPECT_EQ(Result(report, SelfTestCheck::Identity).outcome, CheckOutcome::Passed);
  // Checks cut off by the bad link are NotRun, not Failed, so nothing measured is blamed on the
  // card.
  for (SelfTestCheck check : {SelfTestCheck::Digital, SelfTestCheck::Counters, SelfTestCheck::Analog, SelfTestCheck::Pwm})
    EXPECT_EQ(Result(report, check).outcome, CheckOutcome::NotRun) << SelfTestCheckName(check);
  EXPECT_EQ(Result(report, SelfTestCheck::Digital).summary, "not finished: the link is bad");
  // The card could not be put back over a dead link, and the report says so.
  EXPECT_EQ(report.FailedChecks(), (std::vector<std::string>{"link", "restore"}));
}

// A card whose program answers wrongly while the link is perfect: the check that asked
// fails, naming the object and what came back; nothing is repeated and the link is not
// blamed. Each row alters the card's reply to the read of its inputs (0x2000:00).
struct WrongReplyCase {
  const char *name;
  // Returning true posts the reply as altered; returning false posts no reply at all.
  std::function<bool(std::vector<uint8_t> &reply)> alter; // false: the card posts nothing
  std::string named;
};

// Sets the mailbox length (little-endian, bytes 0 and 1) and resizes the reply to the 6-byte
// header plus that length. For example, a length of 4 gives 10 bytes, with r[0] = 4 and r[1] = 0.
void SetLength(std::vector<uint8_t> &reply, uint16_t length) {
  reply.resize(6 + length);
  reply[0] = uint8_t(length);
  reply[1] = uint8_t(length >> 8);
}

// Byte layout used below: r[5] low nibble is the mailbox type, r[7] high nibble is the CoE
// service, r[8] is the SDO command, and r[12..15] is the announced size. The 6-byte expedited
// reply keeps the CoE header, the command, the index and the subindex, but drops the 4 data bytes.
const WrongReplyCase kWrongReplies[] = {
    {"a download response", [](std::vector<uint8_t> &r) { return r[8] = 0x60, true; },
     "the card answered the read of inputs (0x2000:00) with a download response"},
    {"a mailbox message of another type", [](std::vector<uint8_t> &r) { return r[5] = uint8_t((r[5] & 0xF0) | 5), true; },
     "the card answered the read of inputs (0x2000:00) with a mailbox message of type 5, not CoE"},
    {"a reply too short", [](std::vector<uint8_t> &r) { return SetLength(r, 4), true; },
     "the card answered the read of inputs (0x2000:00) with a CoE reply of 4 bytes"},
    {"another CoE service", [](std::vector<uint8_t> &r) { return r[7] = uint8_t((r[7] & 0x0F) | 0x50), true; },
     "the card answered the read of inputs (0x2000:00) with a CoE message that is no SDO response"},
    {"a complete size of 0",
     [](std::vector<uint8_t> &r) {
       // Ten bytes hold the CoE header, the command, the index, the subindex and the 4-byte
       // complete size, which is set to zero next.
       SetLength(r, 10);
       r[8] = 0x41; // normal upload, size indicated
       r[12] = r[13] = r[14] = r[15] = 0;
       return true;
     },
     "the card answered the read of inputs (0x2000:00) with an upload response announcing 0 bytes"},
    {"an expedited reply without its data", [](std::vector<uint8_t> &r) { return SetLength(r, 6), true; },
     "the card answered the read of inputs (0x2000:00) with an expedited upload response of 6 bytes"},
    {"no reply at all", [](std::vector<uint8_t> &) { return false; },
     "the card did not reply to the read of inputs (0x2000:00): no reply within"},
};

class SelfTestWrongReply : public SelfTest, public ::testing::WithParamInterface<WrongReplyCase> {};

// Every case corrupts only the card's answer to one request while the link stays perfect. The
// digital check alone must fail, with no repeat and no blame on the link.
TEST_P(SelfTestWrongReply, FailsTheCheckThatAskedNeverTheLink) {
  const WrongReplyCase &c = GetParam();
  Start();
  segment.WithSlave(0, [&](sim::SimSlave &slave) {
    dynamic_cast<sim::CoeSlave &>(slave).SetReplyRewrite(
        [&c](std::span<const uint8_t> request, std::vector<uint8_t> &reply) {
          // An upload request (0x40) for index 0x2000 (bytes 9 and 10, little-endian) and subindex
          // 0. The size test keeps the indexing in range.
          const bool inputsRead = request.size() >= 12 && request[8] == 0x40 && request[9] == 0x00 &&
                                  request[10] == 0x20 && request[11] == 0;
          // Every other request gets its reply unchanged.
          return !inputsRead || c.alter(reply);
        });
  });
  SelfTestOptions options = Quick();
  options.only = {SelfTestCheck::Digital};
  const SelfTestReport report = RunSelfTest(*master, 0, options);
  const CheckResult &digital = Result(report, SelfTestCheck::Digital);
  EXPECT_EQ(digital.outcome, CheckOutcome::Failed);
  EXPECT_NE(Faults(digital).find(c.named), std::string::npos) << Faults(digital);
  EXPECT_FALSE(report.link.bad) << report.link.failure;
  // A reply that came back is the card's answer, so the repeater does not try it again.
  EXPECT_EQ(report.link.repeatedTransfers, 0u) << "the card's answer is not repeated";
  EXPECT_EQ(report.link.datagramsLost, 0u);
  EXPECT_EQ(report.FailedChecks(), std::vector<std::string>{"digital"});
  EXPECT_EQ(report.Verdict(), SelfTestVerdict::Fail);
  EXPECT_TRUE(report.restored) << report.restoreError;
  EXPECT_EQ(State(), kBefore);
}

// Unlike the fault names above, these turn each non-alphanumeric byte into '_'. For example, "a
// reply too short" becomes "a_reply_too_short".
INSTANTIATE_TEST_SUITE_P(Replies, SelfTestWrongReply, ::testing::ValuesIn(kWrongReplies),
                         [](const ::testing::TestParamInfo<WrongReplyCase> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// The card falls to INIT with an error while the digital check runs: that check fails
// with the state and the AL status code; the link is not blamed.
TEST_F(SelfTest, ACardThatLeavesItsStateFailsTheRunningCheckWithItsStatusCode) {
  Start([](sim::QuarnCardConfig &config) { config.coe.slave.al.errorPersists = true; });
  std::thread watcher([&] {
    for (int i = 0; i < 5000; ++i) {
      if (State().outputs != kBefore.outputs) {
        segment.WithSlave(0, [](sim::SimSlave &s) {
          // Writing the AL status (0x0130) and the AL status code (0x0134) into the slave's memory
          // makes the card itself appear to drop to INIT with an error, while the link stays
          // intact.
          wire::PutU16(s.Memory(), 0x0130, AlState::Init | AlState::Error);
          wire::PutU16(s.Memory(), 0x0134, 0x001B);
        });
        return;
      }
      platform::SleepMs(1);
    }
  });
  SelfTestOptions options = Quick();
  options.digitalSettleMs = 5;
  options.slaveBackMs = 100;
  const SelfTestReport report = RunSelfTest(*master, 0, options);
  watcher.join();
  const CheckResult &digital = Result(report, SelfTestCheck::Digital);
  EXPECT_EQ(digital.outcome, CheckOutcome::Failed);
  EXPECT_NE(Faults(digital).find("INIT"), std::string::npos) << Faults(digital);
  EXPECT_NE(Faults(digital).find("AL status code 0x001B"), std::string::npos) << Faults(digital);
  EXPECT_FALSE(report.link.bad) << report.link.failure;
  EXPECT_EQ(report.Verdict(), SelfTestVerdict::Fail);
  const std::vector<std::string> failed = report.FailedChecks();
  EXPECT_EQ(std::count(failed.begin(), failed.end(), "link"), 0);
  // The digital check, which was running when the card left its state, comes first among the
  // failures.
  EXPECT_EQ(failed.front(), "digital");
}

// A record the scan has not read (its scan was cut short): its zeros are no identity.
class UnreadIdentity : public MasterFixture {
protected:
  UnreadIdentity() : MasterFixture(1) {}
};

TEST_F(UnreadIdentity, IsNeitherAQuarnCardNorAnotherSlave) {
  Bind();
  MakeSlaves(1);
  SlaveInfo info;
  // The slave exists, but its identity has not been read, and a wait of 0 ms does not find one.
  ASSERT_EQ(GetSlaveInfo(*master, 0, info), 0);
  EXPECT_EQ(info.identityRead, 0);
  EXPECT_FALSE(WaitForSlaveIdentity(*master, 0, 0));

  SelfTestOptions options;
  // The self-test gives up on the identity after 20 ms.
  options.identityWaitMs = 20;
  const SelfTestReport report = RunSelfTest(*master, 0, options);
  // No frame was lost while the test waited: the slave's scan could not read its SII,
  // which is the slave's, not the link's.
  EXPECT_FALSE(report.link.bad) << report.link.failure;
  // The identity check is the first entry in the report.
  const CheckResult &identity = report.checks.front();
  EXPECT_EQ(identity.outcome, CheckOutcome::Failed);
  ASSERT_FALSE(identity.faults.empty());
  // rfind(text, 0) == 0 checks that the fault text begins with this phrase.
  EXPECT_EQ(identity.faults.front().rfind("could not read the identity of slave 0", 0), 0u) << identity.faults.front();
  for (const CheckResult &r : report.checks)
    for (const std::string &fault : r.faults) EXPECT_EQ(fault.find("not a Quarn card"), std::string::npos) << fault;
  EXPECT_EQ(report.FailedChecks(), std::vector<std::string>{"identity"});
  EXPECT_EQ(report.Verdict(), SelfTestVerdict::Fail);
  EXPECT_FALSE(report.wroteToCard);
  // The self-test sent no frames at all, because it stopped at the unread identity.
  EXPECT_EQ(SentCount(), 0u);

  // Once the scan has read the image, the identity counts.
  Locked([&] {
    // A nonzero eepromWords is what makes the identity count as read.
    master->slaves[0].eepromWords = 0x40;
    return 0;
  });
  EXPECT_TRUE(WaitForSlaveIdentity(*master, 0, 0));
  Locked([&] {
    // A scan marked as failed withdraws the identity again, even though the image was read.
    master->slaves[0].scanFailed = 1; // cut short after the image: scanned again, not trusted meanwhile
    return 0;
  });
  EXPECT_FALSE(WaitForSlaveIdentity(*master, 0, 0));
}

// The verdict of every way a test can end: only a run whose checks passed, whose link
// held and whose card was put back passes. A bad link fails the card's test even when
// the restore worked afterwards.
TEST(SelfTestVerdicts, EveryEndingHasItsVerdictAndFailedChecks) {
  struct Case {
    const char *name;
    CheckOutcome identity, digital;
    bool linkBad, restored, interrupted;
    SelfTestVerdict verdict;
    std::vector<std::string> failed;
  };
  const Case cases[] = {
      {"all passed", CheckOutcome::Passed, CheckOutcome::Passed, false, true, false, SelfTestVerdict::Pass, {}},
      {"a check failed", CheckOutcome::Passed, CheckOutcome::Failed, false, true, false, SelfTestVerdict::Fail,
       {"digital"}},
      {"a bad link, the card put back", CheckOutcome::Passed, CheckOutcome::NotRun, true, true, false,
       SelfTestVerdict::Fail, {"link"}},
      {"a bad link, the card not put back", CheckOutcome::Passed, CheckOutcome::NotRun, true, false, false,
       SelfTestVerdict::Fail, {"link", "restore"}},
      {"not put back", CheckOutcome::Passed, CheckOutcome::Passed, false, false, false, SelfTestVerdict::Fail,
       {"restore"}},
      {"nothing ran", CheckOutcome::NotRun, CheckOutcome::NotRun, false, true, false, SelfTestVerdict::Fail, {}},
      {"the identity failed", CheckOutcome::Failed, CheckOutcome::NotRun, false, true, false, SelfTestVerdict::Fail,
       {"identity"}},
      {"stopped", CheckOutcome::Passed, CheckOutcome::Interrupted, false, true, true, SelfTestVerdict::Interrupted, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SelfTestReport report;
    // Only two checks are needed to drive every verdict and failed-check list.
    report.checks = {{SelfTestCheck::Identity, c.identity, {}, {}, {}}, {SelfTestCheck::Digital, c.digital, {}, {}, {}}};
    report.link.bad = c.linkBad;
    report.restored = c.restored;
    report.interrupted = c.interrupted;
    EXPECT_EQ(report.Verdict(), c.verdict);
    EXPECT_EQ(report.FailedChecks(), c.failed);
  }
}

// A transfer the link lost is tried again; one the card answered is what the test judges.
struct RepeatCase {
  const char *name;
  // Outcomes are consumed one per call. Once the list runs out, the last outcome repeats.
  std::vector<std::pair<int, uint32_t>> attempts; // what each attempt ends with: rc, abort code
  // The answer the repeater gets when it asks whether the slave is back after a loss.
  bool slaveBack;
  int result;
  size_t calls;
  uint32_t repeats;
  bool linkBad;
};

// The repeater allows 4 attempts. In "lost on every attempt", the fifth entry is never reached: 4
// calls, 3 repeats, the last -67 is returned, and the link is bad. When the slave is not back, one
// loss ends the run. Abort codes, -5 and -71 are answers and get one call.
const RepeatCase kRepeats[] = {
    {"done at once", {{0, 0}}, true, 0, 1, 0, false},
    {"lost once", {{-67, 0}, {0, 0}}, true, 0, 2, 1, false},
    {"lost three times, the fourth gets through", {{-67, 0}, {-4, 0}, {-22, 0}, {0, 0}}, true, 0, 4, 3, false},
    {"lost on every attempt", {{-67, 0}, {-67, 0}, {-67, 0}, {-67, 0}, {0, 0}}, true, -67, 4, 3, true},
    {"the slave does not come back", {{-67, 0}, {0, 0}}, false, -67, 1, 0, true},
    {"an abort is the card's answer", {{-5, 0x06090011}, {0, 0}}, true, -5, 1, 0, false},
    {"a bad reply is not repeated", {{-71, 0}, {0, 0}}, true, -71, 1, 0, false},
    {"a missing or wrong reply is the card's", {{-5, 0}, {0, 0}}, true, -5, 1, 0, false},
};

class TransferRepeats : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(TransferRepeats, RepeatOnlyWhatTheLinkLost) {
  const RepeatCase &c = GetParam();
  TransferRepeater repeater(4, [&] { return c.slaveBack; });
  size_t calls = 0;
  const auto transfer = [&](uint32_t &abort) {
    // The index is clamped to the last entry, so extra calls repeat the final outcome instead of
    // reading past the table.
    const auto [rc, code] = c.attempts[std::min(calls++, c.attempts.size() - 1)];
    abort = code;
    return rc;
  };
  uint32_t abort = 0;
  EXPECT_EQ(repeater.Run(transfer, abort), c.result);
  EXPECT_EQ(calls, c.calls);
  EXPECT_EQ(repeater.LinkBad(), c.linkBad);
  EXPECT_EQ(repeater.Repeats(), c.repeats);
  if (!c.linkBad) return;
  // Once the link is bad, each transfer gets one attempt: restoring the card still
  // tries every write without waiting out a dead link.
  calls = 0;
  // After the link has gone bad, a failing transfer is called once, with no repeats.
  EXPECT_EQ(repeater.Run([&](uint32_t &) { return ++calls, -67; }, abort), -67);
  EXPECT_EQ(calls, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferRepeats, ::testing::ValuesIn(kRepeats),
                         [](const auto &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

} // namespace
