// The blocking request calls from caller threads, with the worker thread running against
// a simulated CoE card in the process.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "bus/AlState.h"
#include "master/MasterCounters.h"
#include "master/RequestInterface.h"
#include "platform/Clock.h"
#include "sim/CoeSlave.h"
#include "master/WireBytes.h"
#include "tests/bus/CoeBusFixture.h"
#include "tests/master/RunningMasterFixture.h"

namespace {

class RequestInterface : public RunningMasterFixture {
protected:
  void SetUp() override {
    RunningMasterFixture::SetUp();
    std::vector<std::unique_ptr<sim::SimSlave>> slaves;
    slaves.push_back(sim::MakeCoeSlave());
    sim::CoeSlaveConfig faulty;
    faulty.slave.al.errorPersists = true;
    slaves.push_back(sim::MakeCoeSlave(faulty));
    StartWith(std::move(slaves));
  }
};

// A slave record set up by hand, the master's passes run by the test.
class RequestBeforeFirstPass : public CoeBus {};

TEST_F(RequestInterface, UploadIntoBuffersOfEverySize) {
  uint32_t abort = 1, count = 9;
  uint8_t two[2] = {}, one[1] = {};
  EXPECT_EQ(SdoUpload(*master, 0, 0x2000, 0, two, 2, count, abort), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(abort, 0u);
  EXPECT_EQ(SdoUpload(*master, 0, 0x2000, 0, one, 1, count, abort), -139);
  EXPECT_EQ(count, 0u);
  uint8_t name[16] = {};
  ASSERT_EQ(SdoUpload(*master, 0, 0x1008, 0, name, sizeof name, count, abort), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(name), count), "Quarn card");
}

TEST_F(RequestInterface, ErrorsOfTheCalls) {
  uint32_t abort = 7, count = 0;
  uint8_t buffer[4];
  EXPECT_EQ(SdoUpload(*master, 2, 0x2000, 0, buffer, 4, count, abort), -22) << "no such position";
  EXPECT_EQ(abort, 7u) << "not written when nothing was waited for";
  EXPECT_EQ(SdoUpload(*master, 0, 0x5555, 0, buffer, 4, count, abort), -5);
  EXPECT_EQ(abort, 0x06020000u);
  EXPECT_EQ(SdoDownload(*master, 0, 0x2000, 0, nullptr, 0, abort), -22) << "nothing to download";
  SlaveInfo info;
  EXPECT_EQ(GetSlaveInfo(*master, 2, info), -4);
  ASSERT_EQ(GetSlaveInfo(*master, 0, info), 0);
  EXPECT_EQ(info.vendorId, Locked([&] { return master->slaves[0].sii.vendorId; }));
  EXPECT_EQ(info.ports[0].linkedPosition, 0xFFFF);
}

// Every failed call says who failed: the bus for a position with no slave behind it, the
// card for an abort, this computer for a buffer too small for what the card sent.
TEST_F(RequestInterface, EachFailedCallReportsWhoFailed) {
  uint8_t buffer[4] = {}, one[1] = {};
  uint32_t abort = 0, count = 0;
  const struct {
    const char *name;
    std::function<int(TransferReport &)> call;
    int rc;
    TransferFault fault;
    const char *reason;
  } cases[] = {
      {"upload from a position with no slave",
       [&](TransferReport &r) { return SdoUpload(*master, 2, 0x2000, 0, buffer, 4, count, abort, &r); }, -22,
       TransferFault::NotServed, "no slave at position 2"},
      {"download to a position with no slave",
       [&](TransferReport &r) { return SdoDownload(*master, 2, 0x2000, 0, buffer, 2, abort, &r); }, -22,
       TransferFault::NotServed, "no slave at position 2"},
      {"upload of an object the card does not have",
       [&](TransferReport &r) { return SdoUpload(*master, 0, 0x5555, 0, buffer, 4, count, abort, &r); }, -5,
       TransferFault::Aborted, ""},
      {"upload into a buffer too small",
       [&](TransferReport &r) { return SdoUpload(*master, 0, 0x2000, 0, one, 1, count, abort, &r); }, -139,
       TransferFault::Local, "larger than the buffer"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TransferReport report;
    EXPECT_EQ(c.call(report), c.rc);
    EXPECT_EQ(report.fault, c.fault);
    EXPECT_NE(report.reason.find(c.reason), std::string::npos) << report.reason;
  }
}

TEST_F(RequestInterface, ManyThreadsOnTwoSlavesAreAllServedInOrder) {
  // Two writers per slave, each on its own subindex, reading every value straight back;
  // one more thread per slave whose uploads do not fit its buffer.
  constexpr int kThreadsPerSlave = 3, kRounds = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (uint16_t slave = 0; slave < 2; ++slave)
    for (int t = 0; t < kThreadsPerSlave; ++t)
      threads.emplace_back([&, slave, t] {
        for (int k = 0; k < kRounds; ++k) {
          uint32_t abort = 0, count = 0;
          const uint16_t value = uint16_t(slave * 10000 + t * 1000 + k);
          const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
          uint8_t back[2] = {};
          if (t < 2) {
            if (SdoDownload(*master, slave, 0x7000, uint8_t(t + 1), bytes, 2, abort) != 0 ||
                SdoUpload(*master, slave, 0x7000, uint8_t(t + 1), back, 2, count, abort) != 0 ||
                back[0] != bytes[0] || back[1] != bytes[1])
              ++failures;
          } else if (SdoUpload(*master, slave, 0x2001, 0, nullptr, 0, count, abort) != -139) {
            ++failures; // a 200-byte object into no buffer at all
          }
        }
      });
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(RequestInterface, ASlaveShowingAnErrorRefusesWithMinusFive) {
  segment.WithSlave(1, [](sim::SimSlave &s) {
    wire::PutU16(s.Memory(), 0x0130, AlState::PreOp | AlState::Error);
    wire::PutU16(s.Memory(), 0x0134, 0x001B);
  });
  SlaveInfo info;
  for (int i = 0; i < 5000 && !(GetSlaveInfo(*master, 1, info) == 0 && (info.currentState & AlState::Error)); ++i)
    platform::SleepMs(1);
  ASSERT_EQ(info.currentState, AlState::PreOp | AlState::Error);
  uint32_t abort = 7, count = 9;
  uint8_t buffer[4];
  EXPECT_EQ(SdoUpload(*master, 1, 0x1000, 0, buffer, 4, count, abort), -5);
  EXPECT_EQ(abort, 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(SdoUpload(*master, 0, 0x1000, 0, buffer, 4, count, abort), 0) << "the other slave still serves";
}

// Register requests go through the slave's queue like transfers, and need no mailbox:
// they work where a transfer is refused.
TEST_F(RequestInterface, RegistersAreReadAndWritten) {
  const uint8_t written[4] = {0x12, 0x34, 0x56, 0x78};
  uint8_t back[4] = {};
  ASSERT_EQ(RegisterWrite(*master, 0, 0x0F80, written, 4), 0);
  ASSERT_EQ(RegisterRead(*master, 0, 0x0F80, back, 4), 0);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(written, written + 4));
  EXPECT_EQ(segment.WithSlave(0, [](sim::SimSlave &s) { EXPECT_EQ(wire::GetU32(s.Memory(), 0x0F80), 0x78563412u); }),
            true);

  segment.WithSlave(1, [](sim::SimSlave &s) { wire::PutU16(s.Memory(), 0x0130, AlState::PreOp | AlState::Error); });
  SlaveInfo info;
  for (int i = 0; i < 5000 && !(GetSlaveInfo(*master, 1, info) == 0 && (info.currentState & AlState::Error)); ++i)
    platform::SleepMs(1);
  uint8_t status[2] = {};
  EXPECT_EQ(RegisterRead(*master, 1, 0x0130, status, 2), 0) << "a slave showing an error still answers";
  EXPECT_EQ(status[0], AlState::PreOp | AlState::Error);

  struct Case {
    const char *name;
    uint16_t position, address;
    uint32_t size;
    int rc;
  };
  const Case cases[] = {
      {"no slave there", 2, 0x0130, 2, -22},
      {"nothing to read", 0, 0x0130, 0, -22},
      {"past the last register", 0, 0xFFFF, 2, -22},
      {"the last register alone", 0, 0xFFFF, 1, 0},
      {"larger than a datagram", 0, 0x1000, kMaxDatagramData + 1, -139},
      {"refused by the slave (its empty read mailbox)", 0, 0x1080, 128, -5},
  };
  std::vector<uint8_t> buffer(kMaxDatagramData + 1);
  for (const Case &c : cases) EXPECT_EQ(RegisterRead(*master, c.position, c.address, buffer.data(), c.size), c.rc) << c.name;
}

// An SII command whose answer is lost must not be written again blindly (the EEPROM may
// be busy with it): a write sent once ends as lost on the link after its one send, for
// the caller to read the status and decide.
TEST_F(RequestInterface, AWriteSentOnceIsNotRepeatedWhenItsAnswerIsLost) {
  std::atomic<int> commandsSent{0};
  link.SetLossRule([&](sim::LinkDirection d, std::span<const uint8_t> frame) {
    bool command = false;
    for (size_t at = 16; wire::Fits(frame.size(), at, 10);) { // the frame's datagrams
      const uint16_t length = wire::GetU16(frame, at + 6);
      command = command || (frame[at] == uint8_t(DatagramType::FPWR) && wire::GetU16(frame, at + 4) == 0x0F80);
      if (!(length & 0x8000)) break;
      at += 12 + (length & 0x07FF);
    }
    if (command && d == sim::LinkDirection::ToSlaves) ++commandsSent;
    return command && d == sim::LinkDirection::ToMaster; // every answer to it lost
  });
  const uint8_t bytes[2] = {1, 2};
  EXPECT_EQ(RegisterWriteOnce(*master, 0, 0x0F80, bytes, 2), -int(kLostOnLinkError));
  EXPECT_EQ(commandsSent.load(), 1);
  EXPECT_EQ(RegisterWrite(*master, 0, 0x0F80, bytes, 2), -int(kLostOnLinkError)) << "repeated, and lost every time";
  EXPECT_EQ(commandsSent.load(), 1 + 10);
  link.SetLossRule(nullptr);
}

// What the master counts: frames both ways, an SDO abort on its slave, and the bus
// going silent as a link loss with the datagrams that then time out.
TEST_F(RequestInterface, CountersOfTheMasterAndItsSlaves) {
  const MasterCountersSnapshot start = Snapshot(master->counters);
  uint32_t abort = 0, count = 0;
  uint8_t buffer[4];
  EXPECT_EQ(SdoUpload(*master, 0, 0x5555, 0, buffer, 4, count, abort), -5);
  EXPECT_EQ(Locked([&] { return master->slaves[0].counters.sdoAborts; }), 1u);
  EXPECT_EQ(Locked([&] { return master->slaves[1].counters.sdoAborts; }), 0u);
  const MasterCountersSnapshot afterTransfer = Snapshot(master->counters);
  EXPECT_GT(afterTransfer.framesSent, start.framesSent);
  // The worker runs on while the counters are read one after the other: a frame may be
  // counted on one side only.
  const int64_t unanswered = int64_t(afterTransfer.framesSent - start.framesSent) -
                             int64_t(afterTransfer.framesReceived - start.framesReceived);
  EXPECT_LE(std::abs(unanswered), 1);
  EXPECT_EQ(afterTransfer.linkLosses, 0u);

  segment.SetLinkUp(false);
  for (int i = 0; i < 5000 && Snapshot(master->counters).linkLosses == 0; ++i) platform::SleepMs(1);
  const MasterCountersSnapshot down = Snapshot(master->counters);
  EXPECT_EQ(down.linkLosses, 1u);
  EXPECT_GT(down.datagramsTimedOut, afterTransfer.datagramsTimedOut);
  segment.SetLinkUp(true);
}

TEST_F(RequestInterface, MasterStoppingMidTransferReleasesTheCaller) {
  segment.WithSlave(0, [](sim::SimSlave &s) {
    dynamic_cast<sim::CoeSlave &>(s).Dictionary().Find(0x2001, 0)->delayChecks = 1000000;
  });
  int rc = 1;
  std::thread caller([&] {
    uint32_t abort = 0, count = 0;
    std::vector<uint8_t> buffer(256);
    rc = SdoUpload(*master, 0, 0x2001, 0, buffer.data(), uint32_t(buffer.size()), count, abort);
  });
  platform::SleepMs(50); // the transfer is under way, waiting for the slow object
  ClearMaster(*master);
  caller.join();
  EXPECT_EQ(rc, -5);
}

TEST_F(RequestBeforeFirstPass, IsServedOnceTheMachineIsArmed) {
  Slave().requestMachine.state = RequestEnd; // as the record is made: not yet armed
  std::atomic<int> rc{1};
  uint32_t count = 0, abort = 0;
  uint8_t value[4] = {};
  std::thread caller([&] {
    platform::SleepMs(20); // let the worker settle into its idle wait first
    rc = SdoUpload(*master, 0, 0x1000, 0, value, 4, count, abort);
    master->workEvent->Set(); // as its next request would: the pass that ended this one is idle
  });
  while (Locked([&] { return Slave().requestQueue.Empty(); })) platform::SleepMs(1);
  for (int i = 0; i < 500 && rc == 1; ++i) Passes(1);
  caller.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(wire::GetU32(value, 0), 0x00001389u);
}

// The worker's passes run by the test on a frozen test clock, counted: a request that
// arrives while the master has nothing to do ends the idle wait, starts in the pass after
// it, and every pass of its transfer follows the one before at once.
TEST_F(RequestBeforeFirstPass, AQueuedRequestStartsWithinOnePassOfAnIdleMaster) {
  Slave().requestMachine.state = RequestReady;
  for (int i = 0; i < 50 && !master->masterMachine.idle; ++i) Passes(1);
  ASSERT_TRUE(master->masterMachine.idle);
  master->idleWaitMs = 10000; // a pass that is not woken would wait ten seconds, and say so
  platform::SetTickSource([] { return 777u; });

  std::atomic<int> rc{1};
  uint32_t count = 0, abort = 0;
  uint8_t value[4] = {};
  std::thread caller([&] {
    platform::SleepMs(20); // let the worker settle into its idle wait first
    rc = SdoUpload(*master, 0, 0x1000, 0, value, 4, count, abort);
    master->workEvent->Set(); // as its next request would: the pass that ended this one is idle
  });
  // Idle until the request comes: this pass ends when it is queued (unless a slow start
  // of this thread let the pass find the request already queued).
  const PassEnd first = RunPass(*master);
  bool started = Locked([&] { return Slave().requestMachine.currentRequest != nullptr; });
  EXPECT_TRUE(first == PassEnd::Woken || (first == PassEnd::AtOnce && started)) << int(first);
  std::vector<PassEnd> ends;
  int passesToStart = started ? 1 : 0;
  while (rc == 1 && ends.size() < 20) {
    ends.push_back(RunPass(*master));
    if (!started) {
      ++passesToStart;
      started = Locked([&] { return Slave().requestMachine.currentRequest != nullptr; });
    }
  }
  caller.join();
  platform::SetTickSource({});
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(passesToStart, 1);
  ASSERT_LE(ends.size(), 4u) << "write, check, fetch: one pass each, and the pass that reads the reply";
  EXPECT_EQ(ends.back(), PassEnd::Woken);
  ends.pop_back();
  for (PassEnd e : ends) EXPECT_EQ(e, PassEnd::AtOnce) << "no pass of a transfer waits";
}

// A caller that must take its request back while the master lock cannot be taken keeps
// its hands off the queue and the machine (the request lives on its stack) until it
// holds the lock, and then reports the failed lock (-4).
TEST_F(RequestBeforeFirstPass, TakingARequestBackWaitsForTheLock) {
  struct Case {
    const char *name;
    bool served;                  // the request is in service (else it stays queued)
    void (*provoke)(BusMaster &); // what makes the caller take it back
  };
  const Case cases[] = {
      {"abandoning a queued request after a failed wait", false, [](BusMaster &) { platform::FailNextWordWaits(1); }},
      {"taking a request in service back from a stopping master", true, [](BusMaster &m) { m.stopFlag = 1; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Slave().requestMachine.state = c.served ? RequestReady : RequestEnd;
    Card().Dictionary().Find(0x2001, 0)->delayChecks = 1000000; // a transfer that stays under way
    std::atomic<int> rc{1};
    std::thread caller([&] {
      uint32_t count = 0, abort = 0;
      std::vector<uint8_t> buffer(256);
      rc = SdoUpload(*master, 0, 0x2001, 0, buffer.data(), uint32_t(buffer.size()), count, abort);
    });
    while (Locked([&] { return Slave().requestQueue.Empty() && !Slave().requestMachine.currentRequest; }))
      platform::SleepMs(1);
    auto reachable = [&] {
      return c.served ? Slave().requestMachine.currentRequest != nullptr : !Slave().requestQueue.Empty();
    };
    for (int i = 0; i < 20 && c.served && !Locked(reachable); ++i) Passes(1);

    ASSERT_EQ(master->masterLock->Lock(), platform::WaitResult::Success); // as the worker mid-pass
    master->masterLock->FailNextWaits(1);
    c.provoke(*master);
    platform::SleepMs(100);
    EXPECT_EQ(rc, 1) << "the caller left while its request could still be reached";
    EXPECT_TRUE(reachable()) << "the request was taken back without the lock";
    master->masterLock->Unlock();
    caller.join();
    EXPECT_EQ(rc, -4);
    EXPECT_FALSE(Locked(reachable));
    platform::FailNextWordWaits(0);
    master->stopFlag = 0;
  }
}

} // namespace
