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
#include "sim/FaultPlan.h"
#include "sim/QuarnCard.h"
#include "tests/master/RunningMasterFixture.h"

namespace {

// What the test must put back, set to something other than the card's defaults.
struct CardState {
  uint16_t outputs, da1, da2;
  uint32_t pwmFrequency1;
  uint16_t pwmDuty2, settings;
  bool operator==(const CardState &) const = default;
};
constexpr CardState kBefore{0x1234, 100, 4000, 0x00320000, 0x1000, 0x3103};

class SelfTest : public RunningMasterFixture {
protected:
  // A card on the test bench with the loopback plug in, and the state above.
  void Start(const std::function<void(sim::QuarnCardConfig &)> &tweak = {}) {
    sim::QuarnCardConfig config;
    config.coe.startInInit = true;
    config.harness.analogLoopback = true;
    if (tweak) tweak(config);
    StartWith(sim::MakeQuarnCard(config));
    Set(kBefore);
  }

  void Set(const CardState &s) {
    const auto write = [&](uint16_t index, uint32_t value, uint32_t size) {
      uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
      uint32_t abort = 0;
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
    segment.WithSlave(0, [&](sim::SimSlave &slave) {
      auto &card = dynamic_cast<sim::QuarnCard &>(slave);
      s = {card.Outputs(), card.DaCode(1), card.DaCode(2), card.PwmFrequency(1), card.PwmDuty(2), card.IoSettings()};
    });
    return s;
  }

  static const CheckResult &Result(const SelfTestReport &report, SelfTestCheck check) {
    return *std::find_if(report.checks.begin(), report.checks.end(),
                         [&](const CheckResult &r) { return r.check == check; });
  }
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
  EXPECT_EQ(report.identity.serialNumber, "0000002600000101");
  EXPECT_EQ(report.identity.productionDate, "2026.06.18");
  EXPECT_EQ(report.identity.hardwareVersion, "HW V1.2");
  EXPECT_TRUE(report.wroteToCard);
  EXPECT_TRUE(report.restored) << report.restoreError;
  EXPECT_EQ(State(), kBefore);
  segment.WithSlave(0, [](sim::SimSlave &slave) {
    auto &card = dynamic_cast<sim::QuarnCard &>(slave);
    EXPECT_EQ(card.Counter(1), 0);
    EXPECT_EQ(card.Counter(2), 0);
  });
  // Every value is in the report: 34 patterns read twice, the analog readings, ...
  EXPECT_EQ(Result(report, SelfTestCheck::Digital).measurements.size(), 68u);
  EXPECT_EQ(Result(report, SelfTestCheck::Analog).measurements.size(), 6u);
}

struct FaultCase {
  const char *name;
  std::function<void(sim::QuarnCardConfig &)> fault;
  SelfTestCheck fails;
  std::vector<std::string> named; // texts among the check's faults
};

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
  EXPECT_EQ(report.FailedChecks(), std::vector<std::string>{SelfTestCheckName(c.fails)});
  EXPECT_EQ(State(), kBefore);
}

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
    c.harness.counterInputFromOutput = {-1, -1};
    c.harness.analogLoopback = false;
  });
  const SelfTestReport report = RunSelfTest(*master, 0, Quick());
  EXPECT_EQ(report.FailedChecks(), (std::vector<std::string>{"digital", "counters", "analog"}));
  EXPECT_EQ(Result(report, SelfTestCheck::Identity).outcome, CheckOutcome::Passed);
  EXPECT_EQ(Result(report, SelfTestCheck::Pwm).outcome, CheckOutcome::Passed);
  EXPECT_NE(Faults(Result(report, SelfTestCheck::Digital)).find("loopback plug missing"), std::string::npos);
  EXPECT_NE(Faults(Result(report, SelfTestCheck::Analog)).find("AD2 does not follow DA2"), std::string::npos);
  EXPECT_EQ(State(), kBefore);
}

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
  std::atomic<bool> stop{false};
  // Stop as soon as the digital check has written its first pattern.
  std::thread watcher([&] {
    for (int i = 0; i < 5000 && !stop; ++i) {
      if (State().outputs != kBefore.outputs) stop = true;
      else platform::SleepMs(1);
    }
  });
  SelfTestOptions options = Quick();
  options.digitalSettleMs = 5;
  options.stop = &stop;
  const SelfTestReport report = RunSelfTest(*master, 0, options);
  watcher.join();
  ASSERT_TRUE(stop);
  EXPECT_TRUE(report.interrupted);
  EXPECT_EQ(report.Verdict(), SelfTestVerdict::Interrupted);
  EXPECT_EQ(Result(report, SelfTestCheck::Digital).outcome, CheckOutcome::Interrupted);
  EXPECT_EQ(Result(report, SelfTestCheck::Pwm).outcome, CheckOutcome::NotRun);
  EXPECT_TRUE(report.restored);
  EXPECT_EQ(State(), kBefore);
}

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
    EXPECT_EQ(outputs->value, (std::vector<uint8_t>{0xF0, 0x00}));
  });
}

// The link dies while the digital check runs: nothing measured is held against the
// card; the verdict names the link, in the words a line worker reads, with what it lost.
TEST_F(SelfTest, ALinkThatDiesMidTestFailsTheLinkNotTheCard) {
  Start();
  sim::FaultRates rates{};
  rates = {1.0, 0, 0, 0, 0, 0, 0, 0, 0}; // every answer dropped
  sim::FaultPlan deadLink(1, rates);
  std::thread watcher([&] {
    for (int i = 0; i < 5000; ++i) {
      if (State().outputs != kBefore.outputs) return link.SetFaultPlan(&deadLink);
      platform::SleepMs(1);
    }
  });
  SelfTestOptions options = Quick();
  options.digitalSettleMs = 5;
  options.slaveBackMs = 100;
  const SelfTestReport report = RunSelfTest(*master, 0, options);
  watcher.join();
  link.SetFaultPlan(nullptr);
  EXPECT_TRUE(report.link.bad);
  EXPECT_NE(report.link.failure.find("lost on every attempt"), std::string::npos) << report.link.failure;
  EXPECT_GT(report.link.framesLost, 0u);
  EXPECT_GT(report.link.datagramsLost, 0u);
  EXPECT_EQ(report.Verdict(), SelfTestVerdict::Fail);
  EXPECT_EQ(Result(report, SelfTestCheck::Identity).outcome, CheckOutcome::Passed);
  for (SelfTestCheck check : {SelfTestCheck::Digital, SelfTestCheck::Counters, SelfTestCheck::Analog, SelfTestCheck::Pwm})
    EXPECT_EQ(Result(report, check).outcome, CheckOutcome::NotRun) << SelfTestCheckName(check);
  EXPECT_EQ(Result(report, SelfTestCheck::Digital).summary, "not finished: the link is bad");
  // The card could not be put back over a dead link, and the report says so.
  EXPECT_EQ(report.FailedChecks(), (std::vector<std::string>{"link", "restore"}));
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
  ASSERT_EQ(GetSlaveInfo(*master, 0, info), 0);
  EXPECT_EQ(info.identityRead, 0);
  EXPECT_FALSE(WaitForSlaveIdentity(*master, 0, 0));

  SelfTestOptions options;
  options.identityWaitMs = 20;
  const SelfTestReport report = RunSelfTest(*master, 0, options);
  EXPECT_TRUE(report.link.bad);
  EXPECT_EQ(report.link.failure.rfind("could not read the identity of slave 0", 0), 0u) << report.link.failure;
  for (const CheckResult &r : report.checks) {
    EXPECT_NE(r.outcome, CheckOutcome::Failed) << SelfTestCheckName(r.check) << ": " << r.summary;
    for (const std::string &fault : r.faults) EXPECT_EQ(fault.find("not a Quarn card"), std::string::npos) << fault;
  }
  EXPECT_EQ(report.FailedChecks(), std::vector<std::string>{"link"});
  EXPECT_FALSE(report.wroteToCard);
  EXPECT_EQ(SentCount(), 0u);

  // Once the scan has read the image, the identity counts.
  Locked([&] {
    master->slaves[0].eepromWords = 0x40;
    return 0;
  });
  EXPECT_TRUE(WaitForSlaveIdentity(*master, 0, 0));
  Locked([&] {
    master->slaves[0].scanFailed = 1; // cut short after the image: scanned again, not trusted meanwhile
    return 0;
  });
  EXPECT_FALSE(WaitForSlaveIdentity(*master, 0, 0));
}

// A transfer the link lost is tried again; one the card answered is what the test judges.
struct RepeatCase {
  const char *name;
  std::vector<std::pair<int, uint32_t>> attempts; // what each attempt ends with: rc, abort code
  bool slaveBack;
  int result;
  size_t calls;
  uint32_t repeats;
  bool linkBad;
};

const RepeatCase kRepeats[] = {
    {"done at once", {{0, 0}}, true, 0, 1, 0, false},
    {"lost once", {{-5, 0}, {0, 0}}, true, 0, 2, 1, false},
    {"lost three times, the fourth gets through", {{-5, 0}, {-4, 0}, {-22, 0}, {0, 0}}, true, 0, 4, 3, false},
    {"lost on every attempt", {{-5, 0}, {-5, 0}, {-5, 0}, {-5, 0}, {0, 0}}, true, -5, 4, 3, true},
    {"the slave does not come back", {{-5, 0}, {0, 0}}, false, -5, 1, 0, true},
    {"an abort is the card's answer", {{-5, 0x06090011}, {0, 0}}, true, -5, 1, 0, false},
    {"a bad reply is not repeated", {{-71, 0}, {0, 0}}, true, -71, 1, 0, false},
};

class TransferRepeats : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(TransferRepeats, RepeatOnlyWhatTheLinkLost) {
  const RepeatCase &c = GetParam();
  TransferRepeater repeater(4, [&] { return c.slaveBack; });
  size_t calls = 0;
  const auto transfer = [&](uint32_t &abort) {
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
  EXPECT_EQ(repeater.Run([&](uint32_t &) { return ++calls, -5; }, abort), -5);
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
