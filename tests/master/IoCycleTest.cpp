// One pass of the worker thread: receive, time out, step the machines, inject, send.
#include <cstdio>

#include "bus/SlaveRequestMachine.h"
#include "bus/AlState.h"
#include "master/DatagramQueue.h"
#include "master/SdoRequest.h"
#include "master/WireBytes.h"
#include "platform/Clock.h"
#include "tests/master/MasterFixture.h"

namespace {


// A slave request machine that stays busy: each step asks for one more read.
int steps = 0;
void BusyForever(SlaveRequestMachine &m, Datagram &d) {
  ++steps;
  PrepareFprd(d, m.slave->stationAddress, 0x0130, 2);
  m.state = BusyForever;
}
void Finish(SlaveRequestMachine &m, Datagram &) { m.state = RequestReady; }

class IoCycle : public MasterFixture {
protected:
  // Puts slave i's request machine into the busy list with a ring datagram, as READY
  // does when it takes a request.
  void MakeBusy(uint32_t i) {
    SlaveRequestMachine &m = master->slaves[i].requestMachine;
    Datagram *slot = RingFreeSlot(*master);
    ASSERT_NE(slot, nullptr);
    BusyForever(m, *slot);
    m.datagram = slot;
    master->ringWrite = (master->ringWrite + 1) % kRingSize;
    master->busyFsmList.PushBack(m.busyLink);
    ++master->busyFsmCount;
  }

  // Runs passes until a rescan has found `count` slaves and the master is idle again.
  bool ScanSettles(uint32_t count) {
    return PassesUntil(
        [&] { return master->scanBusy == 0 && master->slaveCount == count && master->masterMachine.idle; }, kScanLimit);
  }
};

TEST_F(IoCycle, IdleMasterWatchesTheBusWithOneBroadcastPerPass) {
  segment.Unplug(0);
  segment.Unplug(0);
  segment.Unplug(0);
  Bind();
  Passes(4);
  EXPECT_EQ(master->masterMachine.respondingCount, 0u);
  EXPECT_EQ(master->masterMachine.idle, 1u);
  for (const auto &frame : sentFrames) {
    ASSERT_EQ(frame.size(), 60u);
    EXPECT_EQ(frame[16], uint8_t(DatagramType::BRD));
    EXPECT_EQ(wire::GetU16(frame, 20), 0x0130);
  }
}

TEST_F(IoCycle, AChangedSlaveCountLeadsToARescan) {
  Bind();
  ASSERT_TRUE(ScanSettles(3));
  EXPECT_EQ(master->masterMachine.respondingCount, 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(master->slaves[i].stationAddress, i + 1);
    uint16_t written = 0;
    segment.WithSlave(i, [&](sim::SimSlave &s) { written = s.StationAddress(); });
    EXPECT_EQ(written, i + 1) << "every slave gets station address index + 1";
  }
  EXPECT_EQ(master->scanEvent->Wait(0), platform::WaitResult::Success);

  segment.Unplug(2);
  ASSERT_TRUE(ScanSettles(2));
  EXPECT_EQ(master->masterMachine.respondingCount, 2u);
}

TEST_F(IoCycle, LinkLossClearsTheSlavesAndTheBusStates) {
  Bind();
  ASSERT_TRUE(ScanSettles(3));
  master->device.linkUp = 0;
  const int pollsBefore = receiveCalls;
  Passes(6); // the walk over the slaves fails, the next broadcast sees the link gone
  EXPECT_EQ(master->slaveCount, 0u);
  EXPECT_EQ(master->slaves, nullptr);
  EXPECT_EQ(master->masterMachine.respondingCount, 0u);
  EXPECT_EQ(master->masterMachine.busStates, 0u);
  EXPECT_EQ(master->fsmDatagram.state, DatagramState::Error) << "nothing is sent while the link is down";
  EXPECT_GT(receiveCalls, pollsBefore) << "the device is still polled";
}

TEST_F(IoCycle, AnAnswerMustArriveInThePollOfTheNextPass) {
  Bind();
  master->debugLevel = 1;
  std::vector<std::string> lines;
  SetDebugSink([&](const std::string &line) { lines.push_back(line); });
  link.HoldAnswers(kPollAttempts + 2); // later than the next poll can wait
  uint32_t now = 5000;
  platform::SetTickSource([&] { return now; });
  Passes(1);           // sends the broadcast
  now += 3;
  Passes(1);           // its answer is not there: timed out
  platform::SetTickSource({});
  EXPECT_EQ(master->masterMachine.respondingCount, 0u);
  ASSERT_FALSE(lines.empty());
  unsigned long identity = 0;
  char rest[64] = {};
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "EtherCAT DEBUG : TIMED OUT datagram %lX, %63[^\n]", &identity, rest), 2)
      << lines[0];
  EXPECT_EQ(identity, reinterpret_cast<uintptr_t>(&master->fsmDatagram));
  EXPECT_STREQ(rest, "index 00 addr 0x01300000 waited 3000 us.");
  EXPECT_EQ(lines[0].back(), '\n');
}

// A datagram whose answer did not come leaves the queue as it times out: its owner may
// then send it again, reuse it for another datagram or free it.
TEST_F(IoCycle, ATimedOutDatagramLeavesTheQueue) {
  Bind();
  link.HoldAnswers(kPollAttempts + 2);
  uint32_t now = 5000;
  platform::SetTickSource([&] { return now; });
  Passes(1); // sends the broadcast
  now += 3;
  master->ioLock->Lock();
  ReceiveStep(*master); // its answer is not there
  master->ioLock->Unlock();
  platform::SetTickSource({});
  EXPECT_EQ(master->fsmDatagram.state, DatagramState::TimedOut);
  EXPECT_FALSE(master->fsmDatagram.queueLink.Linked());
  EXPECT_EQ(master->datagramQueue.next, &master->datagramQueue) << "nothing left in the queue";
}

// One answer later than its poll: each later pass must still get its own answer, not
// stay one frame behind for good.
TEST_F(IoCycle, TheLinkCatchesUpAfterALateAnswer) {
  Bind();
  ASSERT_TRUE(ScanSettles(3));
  link.HoldAnswers(kPollAttempts + 2);
  Passes(1); // sends; its answer will come after the next poll has given up
  link.HoldAnswers(0);
  Passes(1); // the late answer is still held: this pass's datagram times out
  ASSERT_TRUE(ScanSettles(3)) << "the later passes get their answers again";
  Passes(20);
  EXPECT_EQ(master->masterMachine.respondingCount, 3u);
  EXPECT_EQ(master->slaveCount, 3u);
  EXPECT_LE(link.QueuedFrames(), 2u) << "only the own copy and the answer of the last pass wait";
}

TEST_F(IoCycle, MasterDatagramGoesAheadOfRingDatagrams) {
  Bind();
  Datagram *slot = RingFreeSlot(*master);
  ASSERT_NE(slot, nullptr);
  PrepareFprd(*slot, 0x0001, 0x0000, 4);
  master->ringWrite = (master->ringWrite + 1) % kRingSize;
  Passes(1);
  ASSERT_EQ(sentFrames.size(), 1u);
  const auto &frame = sentFrames[0];
  EXPECT_EQ(frame[16], uint8_t(DatagramType::BRD)) << "master-fsm first";
  EXPECT_EQ(frame[16 + 14], uint8_t(DatagramType::FPRD));
}

struct InjectCase {
  const char *name;
  uint32_t alreadyQueued; // bytes of other datagrams queued in this pass
  uint32_t ringSize;      // the ring datagram's data size
  uint32_t age;           // ms since its time stamp
  DatagramState expected;
  bool ringReadAdvanced;
};

TEST_F(IoCycle, InjectionKeepsTheByteBudgetAndTheWaitLimit) {
  Bind();
  const InjectCase cases[] = {
      {"fits", 10000, 1250, 0, DatagramState::Queued, true},
      {"too large ever", 0, 11251, 0, DatagramState::Error, true},
      {"waits for a later pass", 10000, 1251, 10, DatagramState::Init, false},
      {"waited too long", 10000, 1251, 11, DatagramState::Error, true},
  };
  uint32_t now = 100000;
  platform::SetTickSource([&] { return now; });
  for (const InjectCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<Datagram>> filler;
    for (uint32_t left = c.alreadyQueued; left > 0;) {
      const uint32_t size = std::min(left, kMaxDatagramData);
      filler.push_back(std::make_unique<Datagram>());
      EnsureDatagramBuffer(*filler.back(), size);
      filler.back()->dataSize = size;
      QueueDatagram(*master, *filler.back());
      left -= size;
    }
    Datagram &ring = master->externalRing[master->ringWrite];
    EnsureDatagramBuffer(ring, c.ringSize);
    ring.dataSize = c.ringSize;
    ring.state = DatagramState::Init;
    ring.sentTime = now - c.age;
    const uint32_t readBefore = master->ringRead;
    master->ringWrite = (master->ringWrite + 1) % kRingSize;
    InjectExternal(*master);
    EXPECT_EQ(ring.state, c.expected);
    EXPECT_EQ(master->ringRead != readBefore, c.ringReadAdvanced);
    if (c.expected == DatagramState::Queued) {
      EXPECT_EQ(ring.sentTime, 0u);
    }
    // Leave the ring and the queue empty for the next case.
    while (!master->datagramQueue.Empty()) master->datagramQueue.next->Unlink();
    master->ringRead = master->ringWrite;
  }
  platform::SetTickSource({});
}

TEST_F(IoCycle, AtMostSixteenSlaveMachinesAreBusy) {
  Bind();
  MakeSlaves(20);
  for (uint32_t i = 0; i < 16; ++i) MakeBusy(i);
  // The other four are READY with a request waiting (and would take it if started).
  SdoRequest waiting[4];
  for (uint32_t i = 16; i < 20; ++i) {
    BusSlave &slave = master->slaves[i];
    slave.currentState = AlState::PreOp;
    slave.requestMachine.state = RequestReady;
    waiting[i - 16].state = RequestState::Queued;
    slave.requestQueue.PushBack(waiting[i - 16].link);
  }
  for (Datagram &d : master->externalRing) d.state = DatagramState::Received;
  steps = 0;
  RunSlaveMachines(*master);
  EXPECT_EQ(steps, 15) << "the ring has 31 usable slots, 16 of them already lent out";
  EXPECT_EQ(master->busyFsmCount, 16u);
  for (const SdoRequest &r : waiting) EXPECT_EQ(r.state, RequestState::Queued) << "no seventeenth machine";

  // One busy machine finishes: a waiting one may start in the same pass.
  master->slaves[3].requestMachine.state = Finish;
  for (Datagram &d : master->externalRing) d.state = DatagramState::Received;
  master->ringRead = master->ringWrite; // the ring was drained by the send steps
  RunSlaveMachines(*master);
  EXPECT_EQ(master->busyFsmCount, 15u);
  EXPECT_NE(waiting[0].state, RequestState::Queued) << "the next machine in rotation was started";
  for (auto &r : waiting)
    if (r.link.Linked()) r.link.Unlink();
}

TEST_F(IoCycle, AWaitingFirstBusyMachineHoldsUpTheOthers) {
  Bind();
  MakeSlaves(3);
  for (uint32_t i = 0; i < 3; ++i) MakeBusy(i);
  master->slaves[0].requestMachine.datagram->state = DatagramState::Sent;
  master->slaves[1].requestMachine.datagram->state = DatagramState::Received;
  master->slaves[2].requestMachine.datagram->state = DatagramState::Received;
  steps = 0;
  RunSlaveMachines(*master);
  EXPECT_EQ(steps, 0);
  master->slaves[0].requestMachine.datagram->state = DatagramState::TimedOut;
  RunSlaveMachines(*master);
  EXPECT_EQ(steps, 3);
}

// Slaves answer with the sender's address marked locally administered. On an adapter
// whose address already is, every answer carries the adapter's own address: only a
// capture that delivers incoming frames alone can tell the answers from the own frames.
TEST_F(IoCycle, AnswersCarryingTheAdaptersOwnAddress) {
  struct Case {
    const char *name;
    platform::MacAddress mac;
    bool incomingOnly;
    uint32_t found;
    bool warned;
  };
  const Case cases[] = {
      {"incoming frames only, random address", {0x02, 0x5A, 0x11, 0x22, 0x33, 0x44}, true, 3, false},
      {"incoming frames only, universal address", kMac, true, 3, false},
      {"own frames seen too, universal address", kMac, false, 3, false},
      {"own frames seen too, random address", {0x02, 0x5A, 0x11, 0x22, 0x33, 0x44}, false, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::vector<std::string> warnings;
    SetWarningSink([&](const std::string &line) { warnings.push_back(line); });
    Module().mainMac = c.mac;
    device->mac = c.mac;
    link.SetIncomingOnly(c.incomingOnly);
    Bind();
    EXPECT_EQ(device->incomingOnly, c.incomingOnly);
    for (int i = 0; i < 2000 && !(master->slaveCount == c.found && master->masterMachine.idle); ++i) Passes(1);
    Passes(10);
    EXPECT_EQ(master->masterMachine.respondingCount, c.found);
    EXPECT_EQ(master->slaveCount, c.found);
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_NE(warnings[0].find("02:5a:11:22:33:44"), std::string::npos) << warnings[0];
    }
    SetWarningSink(nullptr);
  }
}

TEST_F(IoCycle, WorkerThreadRunsPassesUntilCleared) {
  ASSERT_EQ(AttachDeviceToMaster(*device), 0);
  auto responding = [&] { return Locked([&] { return master->masterMachine.respondingCount; }); };
  for (int i = 0; i < 2000 && responding() != 3; ++i) platform::SleepMs(1);
  EXPECT_EQ(responding(), 3u);
  ClearMaster(*master);
  EXPECT_FALSE(master->thread);
}

} // namespace
