// Bringing a slave to PREOP: the state change machine and the configuration machine on
// the master's datagram, against a slave of the simulated segment.
#include "bus/AlStatusCodes.h"
#include "bus/ConfigMachine.h"
#include "bus/StateChangeMachine.h"
#include "master/WireBytes.h"
#include "platform/Clock.h"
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

TEST(AlStatusCodes, TableTexts) {
  EXPECT_STREQ(AlStatusCodeText(0x0000), "No error");
  EXPECT_STREQ(AlStatusCodeText(0x0015), "Invalid mailbox configuration");
  EXPECT_STREQ(AlStatusCodeText(0x0016), "Invalid mailbox configuration");
  EXPECT_STREQ(AlStatusCodeText(0x0060), "Slave Restarted Locally");
  EXPECT_EQ(AlStatusCodeText(0x0099), nullptr);
}

} // namespace
