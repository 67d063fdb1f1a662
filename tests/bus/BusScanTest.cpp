// Whole bus scans by the master machine against lines of simulated slaves, run pass by
// pass: addressing, SII, configuration to PREOP, PDOs over CoE, and changes of the line.
#include "bus/AlState.h"
#include "master/Allocation.h"
#include "master/SdoRequest.h"
#include "master/WireBytes.h"
#include "platform/Clock.h"
#include "sim/CoeSlave.h"
#include "sim/PdoObjects.h"
#include "sim/SiiImage.h"
#include "tests/master/MasterFixture.h"

namespace {

class BusScan : public MasterFixture {
protected:
  BusScan() : MasterFixture(0) {}

  // Builds a slave with the digital I/O SII image; with `dc` false its feature bits are cleared,
  // which is what makes the third slave of the mixed line report no distributed clock support.
  std::unique_ptr<sim::SimSlave> DigitalIo(bool dc) {
    sim::SlaveConfig config;
    config.sii = sim::BuildSiiImage(sim::DigitalIoSii());
    if (!dc) config.info.features = 0;
    return std::make_unique<sim::SimSlave>(config);
  }
  // A CoE card that starts in INIT, so the scan itself has to walk it through to PREOP before
  // `Settles` accepts it.
  std::unique_ptr<sim::SimSlave> Card() {
    sim::CoeSlaveConfig config;
    config.startInInit = true;
    return sim::MakeCoeSlave(config);
  }

  // Runs passes until a scan has found `count` slaves and every one of them has been
  // walked to PREOP (or a limit is reached).
  bool Settles(uint32_t count) {
    // Gives up after 200000 passes. A pass counts only once no scan is busy, the slave count
    // matches and the master machine is idle. With `count` 0 the PREOP loop is empty, so
    // `Settles(0)` just waits for an empty, idle line.
    for (int i = 0; i < 200000; ++i) {
      Passes(1);
      if (master->scanBusy || master->slaveCount != count || !master->masterMachine.idle) continue;
      bool ready = true;
      for (uint32_t k = 0; k < count; ++k)
        ready = ready && AlStateWithoutError(master->slaves[k].currentState) == AlState::PreOp;
      if (ready) return true;
    }
    return false;
  }
};

// A lone card found in INIT: it gets station address 1, and its mailboxes sit at the SII's offsets
// 0x1000 and 0x1080. The one TxPDO on sync manager 3 is not taken from the SII but fetched over
// CoE once the mailbox works.
TEST_F(BusScan, ACardFoundInInitEndsInPreopWithItsSiiAndPdos) {
  segment.Plug(0, Card());
  Bind();
  ASSERT_TRUE(Settles(1));
  const BusSlave &card = master->slaves[0];
  EXPECT_EQ(card.stationAddress, 1);
  EXPECT_EQ(card.errorFlag, 0u);
  EXPECT_EQ(card.sii.mailboxProtocols & kMailboxCoe, kMailboxCoe);
  EXPECT_NE(card.sii.vendorId, 0u);
  EXPECT_GT(card.eepromWords, 64u);
  EXPECT_EQ(card.writeMailboxOffset, 0x1000);
  EXPECT_EQ(card.readMailboxOffset, 0x1080);
  ASSERT_EQ(card.sii.syncManagerCount, 4u);
  ASSERT_EQ(card.sii.syncManagers[3].pdos.size(), 1u) << "the TxPDO assignment read over CoE";
  const Pdo &tx = card.sii.syncManagers[3].pdos.front();
  EXPECT_EQ(tx.index, 0x1A00);
  EXPECT_EQ(tx.entries.size(), 4u);
  // `Wait(0)` only looks at the event without blocking, so this checks that the scan already
  // signalled it.
  EXPECT_EQ(master->scanEvent->Wait(0), platform::WaitResult::Success);
}

TEST_F(BusScan, AMixedLineIsAddressedReadAndConfigured) {
  segment.Plug(0, DigitalIo(true));
  segment.Plug(1, Card());
  segment.Plug(2, DigitalIo(false));
  Bind();
  ASSERT_TRUE(Settles(3));
  for (uint32_t i = 0; i < 3; ++i) {
    // Station addresses follow bus position, counted from 1.
    EXPECT_EQ(master->slaves[i].stationAddress, i + 1);
    EXPECT_EQ(master->slaves[i].errorFlag, 0u) << i;
  }
  EXPECT_EQ(master->slaves[0].sii.mailboxProtocols, 0);
  EXPECT_EQ(master->slaves[0].dcSupported, 1);
  EXPECT_EQ(master->slaves[2].dcSupported, 0);
  // The first slave with clocks becomes the reference. Slave 1's port 0 leads back to it, and its
  // measured propagation delay must be above zero.
  EXPECT_EQ(master->dcRefSlave, &master->slaves[0]);
  EXPECT_EQ(master->slaves[1].ports[0].linkedSlave, &master->slaves[0]);
  EXPECT_GT(master->slaves[1].propagationDelay, 0u);
}

TEST_F(BusScan, SlavesAddedAndRemovedWhileRunningAreFollowed) {
  segment.Plug(0, Card());
  Bind();
  ASSERT_TRUE(Settles(1));
  // The event is cleared here so that the check after the new plug proves a second scan signalled
  // it.
  master->scanEvent->Clear();
  segment.Plug(1, DigitalIo(true));
  ASSERT_TRUE(Settles(2));
  EXPECT_EQ(master->scanEvent->Wait(0), platform::WaitResult::Success);
  EXPECT_EQ(master->slaves[1].stationAddress, 2);
  // Removing position 0 moves the digital slave to the front; the count drops back to 1 and a new
  // scan settles it.
  segment.Unplug(0);
  ASSERT_TRUE(Settles(1));
  EXPECT_EQ(master->slaves[0].sii.mailboxProtocols, 0) << "the digital I/O slave is now first";
}

// A slave with distributed clocks whose system time nobody can read (the read is not
// taken), which also notes whether its clock activation was written.
class SlaveWithoutReadableTime : public sim::SimSlave {
public:
  using sim::SimSlave::SimSlave;
  // Reads at 0x0910, the system time here, are refused, as if no slave on the line took the
  // datagram; every other read goes to the simulated memory.
  bool Read(uint16_t offset, std::span<uint8_t> out) override {
    if (offset == 0x0910) return false;
    return sim::SimSlave::Read(offset, out);
  }
  bool Write(uint16_t offset, std::span<const uint8_t> in) override {
    // Records any write at 0x0980, the clock activation, and still passes the write on.
    if (offset == 0x0980) clockWritten = true;
    return sim::SimSlave::Write(offset, in);
  }
  bool clockWritten = false;
};

TEST_F(BusScan, ASystemTimeReadNobodyTakesLeavesTheClockOut) {
  sim::SlaveConfig config;
  config.sii = sim::BuildSiiImage(sim::DigitalIoSii());
  segment.Plug(0, std::make_unique<SlaveWithoutReadableTime>(config));
  segment.Plug(1, DigitalIo(true));
  Bind();
  ASSERT_TRUE(Settles(2));
  const BusSlave &first = master->slaves[0];
  EXPECT_EQ(first.errorFlag, 0u) << "not a failure of the slave";
  EXPECT_EQ(first.dcSupported, 1);
  EXPECT_EQ(first.systemTimeReadable, 0);
  EXPECT_EQ(master->slaves[1].systemTimeReadable, 1);
  EXPECT_EQ(master->dcRefSlave, &master->slaves[1]) << "the first slave whose time can be read";
  // Starts true, so the expectation below fails if `WithSlave` never ran the lambda.
  bool clockWritten = true;
  segment.WithSlave(0, [&](sim::SimSlave &s) {
    clockWritten = dynamic_cast<SlaveWithoutReadableTime &>(s).clockWritten;
  });
  EXPECT_FALSE(clockWritten) << "its configuration skips the clock activation";
}

// For each downstream port 1 to 3, the first slave must show link and communication only on port 0
// and that port, and a closed loop on every other port.
TEST_F(BusScan, LinkLoopAndCommunicationOfEveryPort) {
  for (uint8_t downstream : {1, 2, 3}) {
    SCOPED_TRACE(int(downstream));
    // Both positions are cleared before each case. In the first case the segment is not bound yet,
    // so there is no old line to wait out; `Bind` runs just once, and later cases rely on the
    // running master following the change.
    segment.Unplug(1);
    segment.Unplug(0);
    if (downstream != 1) {
      ASSERT_TRUE(Settles(0)) << "the old line is gone";
    }
    sim::SlaveConfig config;
    config.sii = sim::BuildSiiImage(sim::DigitalIoSii());
    config.info.portDescriptor = 0xFF; // four MII ports
    config.downstreamPort = downstream;
    segment.Plug(0, std::make_unique<sim::SimSlave>(config));
    segment.Plug(1, DigitalIo(true));
    if (downstream == 1) Bind();
    ASSERT_TRUE(Settles(2));
    const BusSlave &first = master->slaves[0];
    for (unsigned port = 0; port < 4; ++port) {
      SCOPED_TRACE(port);
      const bool linked = port == 0 || port == downstream;
      EXPECT_EQ(first.ports[port].physicalLink, linked ? 1 : 0);
      EXPECT_EQ(first.ports[port].communication, linked ? 1 : 0);
      EXPECT_EQ(first.ports[port].loopClosed, linked ? 0 : 1);
    }
    EXPECT_EQ(first.ports[downstream].linkedSlave, &master->slaves[1]);
    // The last slave's port 1 has nothing behind it, so its loop is closed.
    EXPECT_EQ(master->slaves[1].ports[1].loopClosed, 1) << "the end of the line";
  }
}

TEST_F(BusScan, ACoeSlaveFoundInPreopKeepsItsMailboxesAndHasItsPdosRead) {
  // The card was configured by an earlier master with mailboxes other than its SII's,
  // and its PDOs are not those of the SII: the scan must take both from the card.
  sim::CoeSlaveConfig config;
  auto card = sim::MakeCoeSlave(config);
  // These offsets and sizes differ from the SII's 0x1000/0x1080, so the expectations below can
  // only pass if the scan read the mailbox setup from the card's sync managers.
  card->Mailboxes().Configure(0, 0x1400, 96, sim::kWriteMailboxControl);
  card->Mailboxes().Configure(1, 0x1600, 80, sim::kReadMailboxControl);
  // Sync manager 3 is given PDO 0x1A05 with one 32-bit entry 0x6010:1, which is not the SII's PDO.
  sim::AddPdoObjects(card->Dictionary(), {{3, {{0x1A05, {sim::PdoEntry(0x6010, 1, 32)}}}}});
  segment.Plug(0, std::move(card));
  Bind();
  master->phase = MasterPhase::Operation; // held by the application: nothing is reconfigured
  bool scanned = false;
  // Waits for the scan to finish rather than calling `Settles`, with a lower limit of 20000
  // passes.
  for (int i = 0; i < 20000 && !scanned; ++i) {
    Passes(1);
    scanned = master->slaveCount == 1 && !master->scanBusy && master->masterMachine.idle;
  }
  ASSERT_TRUE(scanned);
  const BusSlave &s = master->slaves[0];
  EXPECT_EQ(s.errorFlag, 0u);
  EXPECT_EQ(AlStateWithoutError(s.currentState), AlState::PreOp);
  EXPECT_EQ(s.writeMailboxOffset, 0x1400);
  EXPECT_EQ(s.writeMailboxSize, 96);
  EXPECT_EQ(s.readMailboxOffset, 0x1600);
  EXPECT_EQ(s.readMailboxSize, 80);
  ASSERT_EQ(s.sii.syncManagerCount, 4u);
  ASSERT_EQ(s.sii.syncManagers[3].pdos.size(), 1u);
  const Pdo &pdo = s.sii.syncManagers[3].pdos.front();
  EXPECT_EQ(pdo.index, 0x1A05) << "read from the card over its configured mailboxes";
  ASSERT_EQ(pdo.entries.size(), 1u);
  EXPECT_EQ(pdo.entries.front().index, 0x6010);
  EXPECT_EQ(pdo.entries.front().bitLength, 32);
}

// A pass whose datagrams need more than one frame (mailbox reads of many cards at once)
// must take every frame's answers: on a lossless link nothing is lost or sent again.
TEST_F(BusScan, SixteenCardsEachWithATransferLoseNothingOnALosslessLink) {
  constexpr uint32_t kCards = 16;
  for (uint32_t i = 0; i < kCards; ++i) segment.Plug(i, Card());
  Bind();
  ASSERT_TRUE(Settles(kCards));
  // The requests live on the stack and their links go straight into each slave's queue, so they
  // must stay alive until all of them have ended.
  SdoRequest requests[kCards];
  for (uint32_t i = 0; i < kCards; ++i) {
    requests[i].direction = SdoDirection::Upload;
    requests[i].index = 0x2001; // a segmented block: several exchanges each
    requests[i].state = RequestState::Queued;
    master->slaves[i].requestQueue.PushBack(requests[i].link);
  }
  size_t framesBefore = SentCount();
  bool severalFramesInAPass = false;
  for (int pass = 0; pass < 5000; ++pass) {
    bool busy = false;
    // A request still Queued or Busy keeps the loop going; the loop ends once every request has
    // ended, or after 5000 passes.
    for (const SdoRequest &r : requests) busy = busy || r.state == RequestState::Queued || r.state == RequestState::Busy;
    if (!busy) break;
    Passes(1);
    // More than one frame sent between two passes shows that one pass needed several frames.
    severalFramesInAPass = severalFramesInAPass || SentCount() - framesBefore > 1;
    framesBefore = SentCount();
  }
  for (uint32_t i = 0; i < kCards; ++i) {
    EXPECT_EQ(requests[i].state, RequestState::Success) << i;
    EXPECT_EQ(requests[i].dataSize, 200u) << i;
  }
  EXPECT_TRUE(severalFramesInAPass) << "the transfers did not need a second frame: the case shows nothing";
  EXPECT_EQ(master->counters.datagramsTimedOut.Load(), 0u);
  EXPECT_EQ(master->counters.datagramsRepeated.Load(), 0u);
  // Each upload's bytes sit in the request's `data` and are freed here by the test.
  for (SdoRequest &r : requests) FreeBytes(r.data);
}

TEST_F(BusScan, ASlaveInPreopWithItsErrorBitIsAcknowledgedFirst) {
  segment.Plug(0, DigitalIo(false));
  Bind();
  ASSERT_TRUE(Settles(1));
  segment.WithSlave(0, [](sim::SimSlave &s) {
    // Writes PREOP with the error bit into the AL status and a status code straight into the
    // slave's memory, as if the slave had raised the error itself.
    wire::PutU16(s.Memory(), 0x0130, AlState::PreOp | AlState::Error);
    wire::PutU16(s.Memory(), 0x0134, 0x001B);
  });
  // Waits until the master has read the status code before checking that it acknowledged the
  // error; the code is kept after the acknowledge.
  for (int i = 0; i < 1000 && master->slaves[0].alStatusCode == 0; ++i) Passes(1);
  ASSERT_TRUE(Settles(1));
  EXPECT_EQ(master->slaves[0].currentState, AlState::PreOp) << "acknowledged";
  EXPECT_EQ(master->slaves[0].alStatusCode, 0x001B);
  EXPECT_EQ(master->slaves[0].errorFlag, 0u);
}

TEST_F(BusScan, ASlaveThatStopsAnsweringItsStateReadIsMarked) {
  segment.Plug(0, DigitalIo(false));
  Bind();
  ASSERT_TRUE(Settles(1));
  // The slave stops answering its AL status reads; within 100 passes the master must set
  // `errorFlag`.
  segment.WithSlave(0, [](sim::SimSlave &s) { s.SetAlStatusSilent(true); });
  bool marked = false;
  for (int i = 0; i < 100 && !marked; ++i) {
    Passes(1);
    marked = master->slaveCount == 1 && master->slaves[0].errorFlag == 1;
  }
  EXPECT_TRUE(marked) << "a slave that does not answer its state read gets errorFlag";
  // The sum is 1 when a rescan is either pending or already under way.
  EXPECT_EQ(master->masterMachine.rescanPending + master->scanBusy, 1u) << "and a rescan follows";
}

// A card that refuses its first requests for PREOP with an AL status code, as a card
// still starting up, or one whose request was hit by a fault, does.
class ReluctantCard : public sim::CoeSlave {
public:
  // Starts in INIT with `refusals` PREOP requests still to refuse; `refused` counts those that
  // were turned down.
  explicit ReluctantCard(unsigned refusals) : sim::CoeSlave(Config()), refusals(refusals) {
    sim::CoeSlaveConfig start;
    start.startInInit = true;
    sim::ApplyStartState(*this, start);
  }
  // Simulates a reboot: the card drops to INIT without an error code and will refuse the next
  // `more` PREOP requests.
  void RebootAndRefuse(unsigned more) {
    refusals = more;
    SetAlStatus(AlState::Init, 0);
  }
  unsigned refusals;
  unsigned refused = 0;

protected:
  // A PREOP request while refusals remain leaves the card in INIT with the error bit and code
  // 0x0011. Every other request, and PREOP once the refusals are used up, goes to the normal CoE
  // handling.
  void OnAlControl(uint16_t control) override {
    if ((control & AlState::StateMask) == AlState::PreOp && refusals > 0) {
      --refusals;
      ++refused;
      SetAlStatus(AlState::Init | AlState::Error, 0x0011);
      return;
    }
    sim::CoeSlave::OnAlControl(control);
  }

private:
  static sim::SlaveConfig Config() {
    sim::SlaveConfig slave;
    slave.sii = sim::BuildSiiImage(sim::CoeCardSii({}));
    return slave;
  }
};

// A refused state change is not the end of a slave: the master tries again after a
// pause, whether the refusal came during the scan or later, and a slave that keeps
// refusing is not hammered.
TEST_F(BusScan, ARefusedSlaveIsTriedAgainAfterAPause) {
  struct Case {
    const char *name;
    unsigned refusedInScan;
    unsigned refusedAfterReboot;
    bool reachesPreop;
  };
  const Case cases[] = {
      {"refused twice in the scan", 2, 0, true},
      {"refused once after a reboot", 0, 1, true},
      {"refusing for ever", 0, 1000, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Time is faked from 100000 ms so the retry pauses can be passed quickly and counted.
    uint32_t now = 100000;
    platform::SetTickSource([&] { return now; });
    segment.Plug(0, std::make_unique<ReluctantCard>(c.refusedInScan));
    Bind();
    // Advances the fake clock by `ms`. A pass adds 20 ms while the master is idle and 1 ms
    // otherwise; run(8000) on an idle master is 400 passes. The signed difference keeps the loop
    // right across a wrap of the tick counter.
    auto run = [&](uint32_t ms) {
      const uint32_t end = now + ms;
      while (int32_t(end - now) > 0) {
        Passes(1);
        now += master->masterMachine.idle ? 20 : 1; // a scan takes its time; waits go fast
      }
    };
    auto card = [&] {
      ReluctantCard *found = nullptr;
      segment.WithSlave(0, [&](sim::SimSlave &s) { found = &dynamic_cast<ReluctantCard &>(s); });
      return found;
    };
    run(8000);
    // In the reboot cases the first 8 s already reached PREOP; the reboot then brings refusals
    // during normal running, and these get 10 s of fake time.
    if (c.refusedAfterReboot) {
      ASSERT_TRUE(Settles(1));
      segment.WithSlave(0, [&](sim::SimSlave &s) { dynamic_cast<ReluctantCard &>(s).RebootAndRefuse(c.refusedAfterReboot); });
      run(10000);
    }
    const bool preop = master->slaveCount == 1 && master->slaves[0].currentState == AlState::PreOp;
    EXPECT_EQ(preop, c.reachesPreop);
    if (c.reachesPreop) {
      EXPECT_EQ(master->slaves[0].errorFlag, 0u);
      EXPECT_EQ(master->slaves[0].sii.syncManagers[3].pdos.size(), 1u) << "a whole slave, PDOs and all";
    } else {
      EXPECT_EQ(master->slaves[0].errorFlag, 1u);
      // Over 10 s, a retry about once a second should give 5 to 12 refusals; more would mean the
      // card is hammered.
      EXPECT_GE(card()->refused, 5u) << "tried again about once a second";
      EXPECT_LE(card()->refused, 12u);
    }
    // Each case restores real time and clears the master, then sets it up again with an empty
    // segment, so the next case starts its scan from nothing.
    platform::SetTickSource({});
    ClearMaster(*master);
    segment.Unplug(0);
    ASSERT_EQ(InitMasterModule(kMac), 0);
    master = Module().master;
  }
}

} // namespace
