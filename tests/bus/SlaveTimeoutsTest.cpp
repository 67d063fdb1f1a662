// The time limits of the machines that talk to a slave's registers: the SII read's 20 ms
// (plus one extra poll) and the state change's 5000 ms, driven by the test's clock.
#include "bus/AlState.h"
#include "bus/SiiMachine.h"
#include "bus/StateChangeMachine.h"
#include "master/WireBytes.h"
#include "platform/Clock.h"
#include "sim/SiiImage.h"
#include "tests/bus/CoeBusFixture.h"

namespace {

class SlaveTimeouts : public CoeBus {
protected:
  // Replaces the card by a plain slave with this behaviour, station address 0x1001.
  void UsePlainSlave(unsigned siiBusyReads, unsigned alDelayReads) {
    segment.Unplug(0);
    sim::SlaveConfig config;
    config.sii = sim::BuildSiiImage(sim::DigitalIoSii());
    config.siiBusyReads = siiBusyReads;
    config.al.delayReads = alDelayReads;
    auto slave = std::make_unique<sim::SimSlave>(config);
    wire::PutU16(slave->Memory(), 0x0010, 0x1001);
    segment.Plug(0, std::move(slave));
    Slave().currentState = AlState::Init;
  }
  void UseClock(uint32_t stepMs) {
    platform::SetTickSource([this, stepMs] { return now += stepMs; });
  }
  void TearDown() override {
    platform::SetTickSource({});
    CoeBus::TearDown();
  }
  uint32_t now = 100000;
};

struct SiiCase {
  const char *name;
  unsigned busyReads;
  uint16_t word;
  bool succeeds;
};

TEST_F(SlaveTimeouts, SiiReadWaitsTwentyMillisecondsAndOneMorePoll) {
  const SiiCase cases[] = {
      {"busy for two polls", 2, 8, true},
      {"busy for ever", 100000, 8, false},
      {"address beyond the image", 1, 0x7FF0, false},
  };
  for (const SiiCase &c : cases) {
    SCOPED_TRACE(c.name);
    UsePlainSlave(c.busyReads, 0);
    UseClock(1); // every tick taken is a millisecond later
    SiiMachine sii;
    sii.datagram = &master->fsmDatagram;
    int polls = 0;
    StartSiiRead(sii, Slave(), c.word);
    DriveOnMasterDatagram([&](Datagram &d) {
      if (d.state != DatagramState::Init) sii.state(sii);
      if (sii.state == SiiPollReply && d.state == DatagramState::Init) ++polls;
      return !SiiEnded(sii);
    });
    EXPECT_EQ(sii.state == SiiEnd, c.succeeds);
    if (c.succeeds) {
      EXPECT_EQ(sii.value & 0xFFFF, sim::DigitalIoSii().vendorId & 0xFFFF) << "word 8: the vendor id";
    }
    if (c.busyReads == 100000) {
      EXPECT_GT(polls, 3);
      EXPECT_LT(polls, 20) << "about 20 ms of polls at a few ms each, plus one";
    }
  }
}

TEST_F(SlaveTimeouts, StatusThatNeverChangesFailsAfterFiveSeconds) {
  UsePlainSlave(1, 1000000); // the slave takes its time for ever
  UseClock(250);
  StateChangeMachine change;
  change.datagram = &master->fsmDatagram;
  StartStateChange(change, Slave(), AlState::PreOp);
  int statusReads = 0;
  DriveOnMasterDatagram([&](Datagram &d) {
    change.state(change);
    if (d.Ado() == 0x0130 && d.type == DatagramType::FPRD) ++statusReads;
    return !StateChangeEnded(change);
  });
  EXPECT_EQ(change.state, StateChangeError);
  EXPECT_GT(statusReads, 5);
  EXPECT_LT(statusReads, 20 + 1) << "5000 ms at a few clock steps of 250 ms per read";
  EXPECT_EQ(Slave().errorFlag, 0u) << "a slave that is only slow is not marked";
}

// While a caller writes the slave's SII EEPROM, the scan's SII read sends no command: a
// read command between the writer's data and its command would spoil the write. It reads
// the status meanwhile, and goes on once the hold ends.
TEST_F(SlaveTimeouts, AnSiiReadWaitsWhileACallerWritesTheEeprom) {
  UsePlainSlave(0, 0);
  SiiMachine sii;
  sii.datagram = &master->fsmDatagram;
  master->siiHeldPosition = int32_t(Slave().ringPosition);
  StartSiiRead(sii, Slave(), 8);
  int heldSteps = 0, commands = 0;
  DriveOnMasterDatagram([&](Datagram &d) {
    if (d.state != DatagramState::Init) sii.state(sii);
    if (d.type == DatagramType::FPWR && d.Ado() == 0x0502) ++commands;
    if (sii.state == SiiHeld && ++heldSteps == 20) master->siiHeldPosition = -1;
    return !SiiEnded(sii);
  });
  EXPECT_GE(heldSteps, 20);
  EXPECT_EQ(sii.state, SiiEnd);
  EXPECT_EQ(commands, 1) << "one read command, once the hold ended";
}

} // namespace
