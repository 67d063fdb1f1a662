// Bringing a slave to PREOP: the state change machine and the configuration machine on
// the master's datagram, against a slave of the simulated segment.
#include <algorithm>

#include "bus/AlStatusCodes.h"
#include "bus/ConfigMachine.h"
#include "bus/StateChangeMachine.h"
#include "master/WireBytes.h"
#include "platform/Clock.h"
#include "sim/SiiImage.h"
#include "tests/bus/CoeBusFixture.h"

namespace {

class Configuration : public CoeBus {
protected:
  void SetUp() override {
    CoeBus::SetUp();
    config.datagram = &master->fsmDatagram;
    config.stateChange = &change;
    change.datagram = &master->fsmDatagram;
    BusSlave &s = Slave();
    s.requestedState = AlState::PreOp;
    s.fmmusSupported = 8;
    s.syncManagersSupported = 4;
    s.dcSupported = 1;
    s.systemTimeReadable = 1;
    s.sii.syncManagers.assign(4, SyncManager{});
    s.sii.syncManagerCount = 4;
    const uint16_t starts[] = {0x1000, 0x1080, 0x1100, 0x1180};
    const uint8_t controls[] = {0x26, 0x22, 0x64, 0x20};
    for (size_t i = 0; i < 4; ++i) {
      SyncManager &sm = s.sii.syncManagers[i];
      sm.physicalStartAddress = starts[i];
      sm.length = 128;
      sm.controlRegister = controls[i];
      sm.enable = 1;
    }
  }

  void Configure() {
    StartConfiguration(config, Slave());
    DriveOnMasterDatagram([&](Datagram &) {
      config.state(config);
      return !ConfigEnded(config);
    });
  }

  // (command, register, size) of every datagram the master sent after `from`.
  struct Sent {
    uint8_t command;
    uint16_t reg;
    uint16_t size;
    bool operator==(const Sent &) const = default;
  };
  std::vector<Sent> SentSince(size_t from) {
    std::vector<Sent> out;
    std::lock_guard<std::mutex> guard(sentLock);
    for (size_t i = from; i < sentFrames.size(); ++i) {
      const auto &f = sentFrames[i];
      out.push_back({f[16], wire::GetU16(f, 20), uint16_t(wire::GetU16(f, 22) & 0x7FF)});
    }
    return out;
  }
  std::vector<uint8_t> LastWriteTo(uint16_t reg) {
    std::lock_guard<std::mutex> guard(sentLock);
    for (auto it = sentFrames.rbegin(); it != sentFrames.rend(); ++it)
      if ((*it)[16] == uint8_t(DatagramType::FPWR) && wire::GetU16(*it, 20) == reg) {
        const size_t size = wire::GetU16(*it, 22) & 0x7FF;
        return std::vector<uint8_t>(it->begin() + 26, it->begin() + 26 + std::ptrdiff_t(size));
      }
    return {};
  }

  // The slave replaced by one in INIT that refuses PREOP with code 0x0016.
  void PlugCardRefusingPreop() {
    segment.Unplug(0);
    sim::CoeSlaveConfig refusing;
    refusing.slave.al.refusals.push_back({sim::AlState::Init, sim::AlState::PreOp, 0x0016});
    auto card = sim::MakeCoeSlave(refusing);
    wire::PutU16(card->Memory(), 0x0130, AlState::Init);
    segment.Plug(0, std::move(card));
    Slave().currentState = AlState::Init;
  }

  StateChangeMachine change;
  ConfigMachine config;
};

constexpr uint8_t FPWR = uint8_t(DatagramType::FPWR);
constexpr uint8_t FPRD = uint8_t(DatagramType::FPRD);

TEST_F(Configuration, FromPreopThroughInitWithTheSiiMailboxes) {
  Slave().reconfigure = 1;
  const size_t from = SentCount();
  Configure();
  ASSERT_EQ(config.state, ConfigEnd);
  EXPECT_EQ(Slave().currentState, AlState::PreOp);
  const std::vector<Sent> expected = {
      {FPWR, 0x0120, 2},  {FPRD, 0x0130, 2},  // INIT
      {FPWR, 0x0600, 128}, {FPWR, 0x0800, 32}, // FMMUs and sync managers cleared
      {FPWR, 0x0980, 2},                      // clock activation off
      {FPWR, 0x0800, 32},                     // the mailbox sync managers
      {FPWR, 0x0120, 2},  {FPRD, 0x0130, 2},  // PREOP
  };
  EXPECT_EQ(SentSince(from), expected);
  const std::vector<uint8_t> sms = LastWriteTo(0x0800);
  ASSERT_EQ(sms.size(), 32u);
  EXPECT_EQ(std::vector<uint8_t>(sms.begin(), sms.begin() + 16),
            (std::vector<uint8_t>{0x00, 0x10, 128, 0, 0x26, 0, 1, 0, 0x80, 0x10, 128, 0, 0x22, 0, 1, 0}));
  EXPECT_EQ(std::vector<uint8_t>(sms.begin() + 16, sms.end()), std::vector<uint8_t>(16, 0)) << "2 and 3 disabled";
  EXPECT_EQ(Slave().writeMailboxOffset, 0x1000);
  EXPECT_EQ(Slave().readMailboxSize, 128);
}

TEST_F(Configuration, StandardMailboxWordsWithoutSiiSyncManagersAndNoClockWithoutDc) {
  BusSlave &s = Slave();
  s.sii.syncManagers.clear();
  s.sii.syncManagerCount = 0;
  s.sii.standardReceiveMailboxOffset = 0x1000;
  s.sii.standardReceiveMailboxSize = 128;
  s.sii.standardSendMailboxOffset = 0x1080;
  s.sii.standardSendMailboxSize = 128;
  s.dcSupported = 0;
  s.fmmusSupported = 0;
  const size_t from = SentCount();
  Configure();
  ASSERT_EQ(config.state, ConfigEnd);
  for (const Sent &sent : SentSince(from)) EXPECT_NE(sent.reg, 0x0980) << "no clock write without DC";
  for (const Sent &sent : SentSince(from)) EXPECT_NE(sent.reg, 0x0600) << "no FMMU clear without FMMUs";
  const std::vector<uint8_t> sms = LastWriteTo(0x0800);
  ASSERT_EQ(sms.size(), 16u);
  EXPECT_EQ(sms[4], 0x26);
  EXPECT_EQ(sms[12], 0x22);
}

TEST_F(Configuration, VirtualOrEmptySyncManagersAreWrittenDisabled) {
  Slave().sii.syncManagers[1].enable = 0x05; // enabled but virtual
  Configure();
  const std::vector<uint8_t> sms = LastWriteTo(0x0800);
  ASSERT_EQ(sms.size(), 32u);
  EXPECT_EQ(sms[6], 1);
  EXPECT_EQ(sms[14], 0) << "a virtual sync manager is not activated";
}

TEST_F(Configuration, AcknowledgeClearsTheErrorIndicationAndReadsTheCode) {
  segment.WithSlave(0, [](sim::SimSlave &s) {
    wire::PutU16(s.Memory(), 0x0130, 0x12);
    wire::PutU16(s.Memory(), 0x0134, 0x001B);
  });
  Slave().currentState = 0x12;
  StartAcknowledge(change, Slave());
  DriveOnMasterDatagram([&](Datagram &) {
    change.state(change);
    return !StateChangeEnded(change);
  });
  EXPECT_EQ(change.state, StateChangeEnd);
  EXPECT_EQ(Slave().alStatusCode, 0x001B);
  EXPECT_STREQ(AlStatusCodeText(Slave().alStatusCode), "Sync manager watchdog");
  EXPECT_EQ(Slave().currentState, AlState::PreOp);
  EXPECT_EQ(LastWriteTo(0x0120), (std::vector<uint8_t>{0x12, 0x00})) << "the state with its error bit";
}

TEST_F(Configuration, ControlWriteNobodyTakesIsRepeatedForThreeSeconds) {
  Slave().stationAddress = 0x7777; // nobody answers to it
  uint32_t now = 50000;
  platform::SetTickSource([&] { return now += 100; });
  StartStateChange(change, Slave(), AlState::PreOp);
  int writes = 0;
  DriveOnMasterDatagram([&](Datagram &d) {
    change.state(change);
    if (d.type == DatagramType::FPWR) ++writes;
    return !StateChangeEnded(change);
  });
  platform::SetTickSource({});
  EXPECT_EQ(change.state, StateChangeError);
  // Each pass moves the clock by a few ticks of 100 ms: about 3000 ms of writes.
  EXPECT_GT(writes, 5);
  EXPECT_LT(writes, 31);
}

// A refusal seen through lost status reads: the answers to the first status read are
// lost, more than once. What the lost datagram held is not taken for a state, so the
// refusal is still told by its error bit alone, its code read and acknowledged.
TEST_F(Configuration, ARefusalBehindLostStatusReadsIsStillAcknowledgedWithItsCode) {
  PlugCardRefusingPreop();
  const int kLosses = 3;
  int lost = 0;
  link.SetLossRule([&](sim::LinkDirection d, std::span<const uint8_t> f) {
    if (d != sim::LinkDirection::ToMaster || lost == kLosses || f.size() < 22) return false;
    if (f[16] != FPRD || wire::GetU16(f, 20) != 0x0130) return false;
    ++lost;
    return true;
  });
  StartStateChange(change, Slave(), AlState::PreOp);
  DriveOnMasterDatagram([&](Datagram &) {
    change.state(change);
    return !StateChangeEnded(change);
  });
  link.SetLossRule(nullptr);
  EXPECT_EQ(lost, kLosses);
  EXPECT_EQ(change.state, StateChangeError);
  EXPECT_EQ(change.changedMeanwhile, 0) << "a lost read is no change of state";
  EXPECT_EQ(Slave().alStatusCode, 0x0016);
  EXPECT_EQ(Slave().currentState, AlState::Init) << "acknowledged: the error bit is gone";
}

TEST_F(Configuration, ARefusalThatOnlyRaisesTheErrorBitIsAcknowledgedAndFails) {
  // In INIT and asked for PREOP, the slave stays in INIT and raises its error bit: only
  // that bit changes. The machine reads the code, acknowledges with the state and its
  // error bit, waits for the bit to go and fails the change.
  PlugCardRefusingPreop();

  const size_t from = SentCount();
  StartStateChange(change, Slave(), AlState::PreOp);
  DriveOnMasterDatagram([&](Datagram &) {
    change.state(change);
    return !StateChangeEnded(change);
  });
  EXPECT_EQ(change.state, StateChangeError);
  EXPECT_EQ(change.changedMeanwhile, 0) << "the state itself did not change";
  EXPECT_EQ(Slave().errorFlag, 1u);
  EXPECT_EQ(Slave().alStatusCode, 0x0016);
  EXPECT_EQ(Slave().currentState, AlState::Init) << "acknowledged: the error bit is gone";
  const std::vector<Sent> expected = {
      {FPWR, 0x0120, 2}, {FPRD, 0x0130, 2}, // PREOP asked, INIT with the error bit seen
      {FPRD, 0x0134, 2},                    // the code
      {FPWR, 0x0120, 2}, {FPRD, 0x0130, 2}, // acknowledged, error bit gone
  };
  EXPECT_EQ(SentSince(from), expected);
  EXPECT_EQ(LastWriteTo(0x0120), (std::vector<uint8_t>{0x11, 0x00})) << "INIT with its error bit";
}

// A card whose sync managers refuse the mailbox set-up a number of times (the write is
// not taken: working counter 0), as a slave whose processor is still busy does.
class StubbornCard : public sim::CoeSlave {
public:
  StubbornCard(const sim::CoeSlaveConfig &config, unsigned refusals)
      : sim::CoeSlave(SlaveConfigOf(config)), refusals_(refusals) {
    sim::ApplyStartState(*this, config);
  }
  bool Write(uint16_t offset, std::span<const uint8_t> in) override {
    const bool mailboxSetUp = offset == 0x0800 && std::any_of(in.begin(), in.end(), [](uint8_t b) { return b; });
    if (mailboxSetUp) {
      ++mailboxWrites;
      if (refusals_ > 0) {
        --refusals_;
        return false;
      }
    }
    return sim::CoeSlave::Write(offset, in);
  }
  unsigned mailboxWrites = 0;

private:
  static sim::SlaveConfig SlaveConfigOf(const sim::CoeSlaveConfig &config) {
    sim::SlaveConfig slave = config.slave;
    slave.sii = sim::BuildSiiImage(sim::CoeCardSii(config));
    return slave;
  }
  unsigned refusals_;
};

TEST_F(Configuration, MailboxSetUpNotTakenIsRepeatedForOneSecond) {
  struct Case {
    const char *name;
    unsigned refusals;
    bool succeeds;
  };
  const Case cases[] = {
      {"taken at the fourth write", 3, true},
      {"never taken", 1000000, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    segment.Unplug(0);
    segment.Plug(0, std::make_unique<StubbornCard>(sim::CoeSlaveConfig{}, c.refusals));
    Slave().errorFlag = 0;
    Slave().reconfigure = 1;
    uint32_t now = 70000;
    platform::SetTickSource([&] { return now += 50; });
    Configure();
    platform::SetTickSource({});
    unsigned writes = 0;
    segment.WithSlave(0, [&](sim::SimSlave &s) { writes = dynamic_cast<StubbornCard &>(s).mailboxWrites; });
    if (c.succeeds) {
      EXPECT_EQ(config.state, ConfigEnd);
      EXPECT_EQ(writes, 4u);
      EXPECT_EQ(Slave().errorFlag, 0u);
      EXPECT_EQ(Slave().currentState, AlState::PreOp);
    } else {
      EXPECT_EQ(config.state, ConfigError);
      EXPECT_EQ(Slave().errorFlag, 1u);
      // A few clock steps of 50 ms per exchange: about 1000 ms of writes.
      EXPECT_GT(writes, 4u);
      EXPECT_LT(writes, 21u);
    }
  }
}

// Every code a slave may report, each beside its look-alike neighbours (a text shifted by one
// row shows as the wrong text here), and the gaps between the ranges, which have none.
TEST(AlStatusCodes, EachCodeHasItsOwnTextAndGapsHaveNone) {
  const struct {
    uint16_t code;
    const char *text; // nullptr: no text
  } cases[] = {
      {0x0000, "No error"},
      {0x0001, "Unspecified error"},
      {0x0002, "No Memory"},
      {0x0003, nullptr},
      {0x0010, nullptr},
      {0x0011, "Invalid requested state change"},
      {0x0012, "Unknown requested state"},
      {0x0013, "Bootstrap not supported"},
      {0x0014, "No valid firmware"},
      {0x0015, "Invalid mailbox configuration"},
      {0x0016, "Invalid mailbox configuration"},
      {0x0017, "Invalid sync manager configuration"},
      {0x0018, "No valid inputs available"},
      {0x0019, "No valid outputs"},
      {0x001A, "Synchronization error"},
      {0x001B, "Sync manager watchdog"},
      {0x001C, "Invalid sync manager types"},
      {0x001D, "Invalid output configuration"},
      {0x001E, "Invalid input configuration"},
      {0x001F, "Invalid watchdog configuration"},
      {0x0020, "Slave needs cold start"},
      {0x0021, "Slave needs INIT"},
      {0x0022, "Slave needs PREOP"},
      {0x0023, "Slave needs SAFEOP"},
      {0x0024, "Invalid Input Mapping"},
      {0x0025, "Invalid Output Mapping"},
      {0x0026, "Inconsistent Settings"},
      {0x0027, "Freerun not supported"},
      {0x0028, "Synchronization not supported"},
      {0x0029, "Freerun needs 3 Buffer Mode"},
      {0x002A, "Background Watchdog"},
      {0x002B, "No Valid Inputs and Outputs"},
      {0x002C, "Fatal Sync Error"},
      {0x002D, "No Sync Error"},
      {0x002E, nullptr},
      {0x0030, "Invalid DC SYNCH configuration"},
      {0x0031, "Invalid DC latch configuration"},
      {0x0032, "PLL error"},
      {0x0033, "DC Sync IO Error"},
      {0x0034, "DC Sync Timeout Error"},
      {0x0035, "DC Invalid Sync Cycle Time"},
      {0x0036, "DC Sync0 Cycle Time"},
      {0x0037, "DC Sync1 Cycle Time"},
      {0x0038, nullptr},
      {0x0040, nullptr},
      {0x0041, "MBX_AOE"},
      {0x0042, "MBX_EOE"},
      {0x0043, "MBX_COE"},
      {0x0044, "MBX_FOE"},
      {0x0045, "MBX_SOE"},
      {0x0046, nullptr},
      {0x004F, "MBX_VOE"},
      {0x0050, "EEPROM No Access"},
      {0x0051, "EEPROM Error"},
      {0x0052, nullptr},
      {0x0060, "Slave Restarted Locally"},
      {0x0061, nullptr},
      {0x0099, nullptr},
      {0xFFFF, nullptr}, // what ends the table is no code
  };
  for (const auto &c : cases) {
    const char *text = AlStatusCodeText(c.code);
    if (c.text)
      EXPECT_STREQ(text, c.text) << std::hex << c.code;
    else
      EXPECT_EQ(text, nullptr) << std::hex << c.code << " has the text " << text;
  }
}

} // namespace
