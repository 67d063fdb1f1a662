// Building, starting, reserving, releasing and tearing down the master.
#include <atomic>

#include "master/Allocation.h"
#include "master/SdoRequest.h"
#include "platform/Clock.h"
#include "tests/master/MasterFixture.h"

namespace {

using MasterLifecycle = MasterFixture;

TEST_F(MasterLifecycle, PhasesFromSetUpToOperationAndBack) {
  // An unbound master refuses a reservation with -19, leaves the out-pointer null and does not
  // count a holder.
  EXPECT_EQ(master->phase, MasterPhase::Unbound);
  BusMaster *held = nullptr;
  EXPECT_EQ(RequestMaster(held), -19) << "no adapter opened yet";
  EXPECT_EQ(master->reserved, 0u);
  EXPECT_EQ(held, nullptr);

  // Attaching binds the device, starts the worker thread and moves the master to Idle.
  ASSERT_EQ(AttachDeviceToMaster(*device), 0);
  EXPECT_EQ(master->phase, MasterPhase::Idle);
  EXPECT_TRUE(master->thread && master->thread->Running());
  EXPECT_STREQ(device->name, "ecm0");

  ASSERT_EQ(RequestMaster(held), 0);
  EXPECT_EQ(held, master);
  EXPECT_EQ(master->phase, MasterPhase::Operation);
  EXPECT_EQ(master->reserved, 1u);

  BusMaster *second = nullptr;
  // A second reservation is refused with -16 and does not disturb the first holder.
  EXPECT_EQ(RequestMaster(second), -16);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(master->reserved, 1u) << "the holder keeps the master";
  EXPECT_EQ(master->phase, MasterPhase::Operation);

  ReleaseMaster(*master);
  // The test zeroes reserved itself; the checks after it look only at phase and allowScan.
  master->reserved = 0;
  EXPECT_EQ(master->phase, MasterPhase::Idle);
  EXPECT_EQ(master->allowScan, 1u);

  // Clearing joins the worker, empties the queue and releases the datagram and frame buffers.
  ClearMaster(*master);
  EXPECT_FALSE(master->thread);
  EXPECT_TRUE(master->datagramQueue.Empty());
  EXPECT_EQ(master->fsmDatagram.data, nullptr);
  for (const Datagram &d : master->externalRing) EXPECT_EQ(d.data, nullptr);
  EXPECT_EQ(master->device.tx[0], nullptr);
}

TEST_F(MasterLifecycle, RecordsAreNamedAndSizedAtSetUp) {
  EXPECT_STREQ(master->fsmDatagram.name, "master-fsm");
  // The FSM datagram and each ring entry get kMaxDatagramData bytes at set-up, and ring entries
  // are named ext-0, ext-1 and so on.
  EXPECT_EQ(master->fsmDatagram.memSize, kMaxDatagramData);
  for (uint32_t i = 0; i < kRingSize; ++i) {
    EXPECT_EQ(std::string(master->externalRing[i].name), "ext-" + std::to_string(i));
    EXPECT_EQ(master->externalRing[i].memSize, kMaxDatagramData);
  }
  EXPECT_EQ(master->maxQueueSize, 11250u);
  EXPECT_EQ(master->idleWaitMs, 1u);
  EXPECT_EQ(*master->mainMac, kMac);
  EXPECT_EQ(Module().externalWaitLimitMs, 10u);
}

TEST_F(MasterLifecycle, ChoosingAnAdapterAgainRebuildsTheMasterFromNothing) {
  // Each round attaches, reserves, lets the worker send, releases and clears. InitMasterModule
  // replaces the record, so master is fetched again every round.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(AttachDeviceToMaster(*device), 0);
    BusMaster *held = nullptr;
    ASSERT_EQ(RequestMaster(held), 0);
    platform::SleepMs(20); // let the worker run passes against the segment
    EXPECT_GT(SentCount(), 0u);
    ReleaseMaster(*held);
    held->reserved = 0;
    ClearMaster(*held);
    EXPECT_FALSE(held->thread);
    EXPECT_TRUE(held->datagramQueue.Empty());
    ASSERT_EQ(InitMasterModule(kMac), 0);
    master = Module().master;
  }
}

TEST_F(MasterLifecycle, ClearMasterKeepsTheWindowResponsiveWhileTheWorkerFinishes) {
  ASSERT_EQ(AttachDeviceToMaster(*device), 0);
  platform::SleepMs(5);
  // Hold the I/O lock on this (the "window") thread so that the worker's next pass
  // blocks; the message pump, which runs on this thread, lets it go after a few calls.
  ASSERT_EQ(master->ioLock->Lock(), platform::WaitResult::Success);
  platform::SleepMs(10);
  int pumped = 0;
  // ClearMaster calls the pump while it waits. The third call lets the lock go, and pumped >= 3
  // shows that the wait kept pumping.
  Module().messagePump = [&] {
    if (++pumped == 3) master->ioLock->Unlock();
    return true;
  };
  ClearMaster(*master);
  EXPECT_GE(pumped, 3);
  EXPECT_FALSE(master->thread);
}

TEST_F(MasterLifecycle, WorkerThreadThatCannotStartLeavesTheMasterUnbound) {
  // Thread start returns 11, and AttachDeviceToMaster passes that code on. The injection is reset
  // at once so that later starts work.
  InjectThreadStartFailure(11);
  EXPECT_EQ(AttachDeviceToMaster(*device), 11);
  InjectThreadStartFailure(0);
  EXPECT_EQ(master->phase, MasterPhase::Unbound);
  EXPECT_EQ(master->stopFlag, 1u);
  EXPECT_FALSE(master->thread);
  BusMaster *held = nullptr;
  EXPECT_EQ(RequestMaster(held), -19);
}

TEST_F(MasterLifecycle, FailedLockWaitInRequestMasterLeavesItUnreserved) {
  ASSERT_EQ(AttachDeviceToMaster(*device), 0);
  // One failed wait on the device lock makes the reservation fail with -4 and count no holder. The
  // next call succeeds.
  master->deviceLock->FailNextWaits(1);
  BusMaster *held = nullptr;
  EXPECT_EQ(RequestMaster(held), -4);
  EXPECT_EQ(master->reserved, 0u);
  EXPECT_EQ(RequestMaster(held), 0);
}

TEST_F(MasterLifecycle, RequestMasterWaitsForAConfigurationToEnd) {
  // The segment starts with three slaves; unplugging position 0 three times leaves none.
  for (int i = 0; i < 3; ++i) segment.Unplug(0); // no slave: nothing else touches configBusy
  ASSERT_EQ(AttachDeviceToMaster(*device), 0);
  // While configBusy is set, the requester must block. Clearing it and setting busyChangeEvent
  // wakes it.
  master->configBusy = 1;
  std::atomic<bool> done{false};
  platform::Thread requester;
  int rc = -1;
  ASSERT_EQ(requester.Start([&] {
              BusMaster *held = nullptr;
              rc = RequestMaster(held);
              done = true;
            }),
            0);
  platform::SleepMs(20);
  EXPECT_FALSE(done.load()) << "must wait while a slave is being configured";
  master->configBusy = 0;
  master->busyChangeEvent->Set();
  requester.Join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(master->phase, MasterPhase::Operation);
}

TEST_F(MasterLifecycle, AWorkerThatEndsAtOnceIsSeenToHaveEnded) {
  // The first lock wait of the worker fails, so it ends before the starting thread goes
  // on; its exit signal must survive the start, or ClearMaster would wait for ever.
  master->masterLock->FailNextWaits(1);
  // Pausing the start by 50 ms lets the worker fail its first lock wait and end before
  // AttachDeviceToMaster returns.
  InjectThreadStartPause(50);
  const int rc = AttachDeviceToMaster(*device);
  InjectThreadStartPause(0);
  ASSERT_EQ(rc, 0);
  std::atomic<bool> cleared{false};
  platform::Thread clearer;
  ASSERT_EQ(clearer.Start([&] {
              ClearMaster(*master);
              cleared = true;
            }),
            0);
  // Gives ClearMaster up to 300 × 10 ms = 3 s.
  for (int i = 0; i < 300 && !cleared; ++i) platform::SleepMs(10);
  const bool inTime = cleared.load();
  // Sets the exit event so that Join returns even when ClearMaster is stuck.
  if (!inTime) master->threadExitEvent->Set(); // let the test end
  clearer.Join();
  EXPECT_TRUE(inTime) << "ClearMaster waited for a worker that had already ended";
}

TEST_F(MasterLifecycle, InitMasterModuleClearsARunningMasterBeforeBuildingAnew) {
  ASSERT_EQ(AttachDeviceToMaster(*device), 0);
  BusMaster *held = nullptr;
  ASSERT_EQ(RequestMaster(held), 0);
  platform::SleepMs(20);
  // Re-initialising over a reserved, running master clears it first: the new record is Unbound and
  // the device is detached.
  ASSERT_EQ(InitMasterModule(kMac), 0);
  master = Module().master;
  EXPECT_EQ(master->phase, MasterPhase::Unbound);
  EXPECT_FALSE(master->thread);
  EXPECT_EQ(device->device, nullptr) << "the adapter no longer points into the old record";
  const size_t sent = SentCount();
  platform::SleepMs(20);
  EXPECT_EQ(SentCount(), sent) << "the old worker has stopped";
  ASSERT_EQ(AttachDeviceToMaster(*device), 0) << "the adapter can be offered to the new master";
}

TEST_F(MasterLifecycle, SlavesStayWhenClearMasterCannotTakeTheLock) {
  Bind();
  MakeSlaves(2);
  SdoRequest queued;
  queued.state = RequestState::Queued;
  master->slaves[1].requestQueue.PushBack(queued.link);
  // With the master lock's one wait failing, ClearMaster leaves the slaves and their queued
  // request alone. The next InitMasterModule clears them and fails the request.
  master->masterLock->FailNextWaits(1);
  ClearMaster(*master);
  EXPECT_EQ(master->slaveCount, 2u) << "not cleared without the lock";
  EXPECT_EQ(queued.state, RequestState::Queued);
  EXPECT_EQ(InitMasterModule(kMac), 0) << "the next clearing takes them";
  EXPECT_EQ(queued.state, RequestState::Failure);
  master = Module().master;
}

// Clearing the device slot stops the adapter once: a slot cleared again (as a tear-down
// after an earlier clear does) must not close the adapter a second time. A stop that
// failed leaves the slot open, so that the next clear tries again.
TEST_F(MasterLifecycle, ClearingTheDeviceSlotStopsTheAdapterOnceUnlessTheStopFailed) {
  const struct {
    const char *name;
    int stopResult;
    int stopsAfterTwoClears;
  } cases[] = {{"the stop succeeds", 0, 1}, {"the stop fails", -5, 2}};
  // When the stop succeeds, the adapter is stopped once and the slot closes. When it returns -5,
  // the slot stays open and the second clear stops it again.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(InitMasterModule(kMac), 0);
    master = Module().master;
    int stops = 0;
    device->stop = [&](PacketDevice &) {
      ++stops;
      return c.stopResult;
    };
    ASSERT_EQ(BindDeviceToMaster(*device), 0);
    ASSERT_EQ(master->device.open, 1u);
    ClearDeviceSlot(master->device);
    ClearDeviceSlot(master->device);
    EXPECT_EQ(stops, c.stopsAfterTwoClears);
    EXPECT_EQ(master->device.open, c.stopResult == 0 ? 0u : 1u);
    // The stop hook captures the loop-local stops, so it is removed before any later clear can
    // call it.
    device->stop = nullptr;
    ClearMaster(*master);
  }
}

TEST(MasterSetUp, EveryAllocationFailureRollsBackCompletely) {
  // Fail the first allocation, then the second, ... until set-up goes through: each
  // failure must return -12 and leave nothing allocated (LeakSanitizer checks the rest).
  platform::MacAddress mac{0, 1, 2, 3, 4, 5};
  int failures = 0;
  const long blocksBefore = LiveByteBlocks();
  // k selects which allocation fails. Each failure must return -12 with every handle, buffer and
  // block given back; the first k that gets through ends the loop.
  for (long k = 0;; ++k) {
    BusMaster master;
    InjectAllocationFailure(k);
    const int rc = SetUpMaster(master, 0, &mac, nullptr);
    InjectAllocationFailure(-1);
    if (rc == 0) {
      // Releases the device slot of the master that was finally built.
      ClearDeviceSlot(master.device);
      break;
    }
    ++failures;
    ASSERT_EQ(rc, -12) << "allocation " << k;
    EXPECT_FALSE(master.masterLock || master.deviceLock || master.scanLock || master.scanEvent ||
                 master.configLock || master.busyChangeEvent || master.wakeEvent || master.threadExitEvent ||
                 master.ioLock || master.requestEvent)
        << "allocation " << k;
    EXPECT_EQ(master.device.tx[0], nullptr);
    EXPECT_EQ(master.device.tx[1], nullptr);
    EXPECT_EQ(master.fsmDatagram.data, nullptr);
    for (const Datagram &d : master.externalRing) ASSERT_EQ(d.data, nullptr) << "allocation " << k;
    ASSERT_EQ(LiveByteBlocks(), blocksBefore) << "allocation " << k;
  }
  // 10 + 4 + 1 + 32 = 47: the message's groups of allocations, each of which must have been failed
  // once.
  EXPECT_GE(failures, 10 + 4 + 1 + 32) << "locks and events, frame buffers, datagram buffers";
  EXPECT_EQ(LiveByteBlocks(), blocksBefore) << "the master finally built, once gone, gave back every block";
}

} // namespace
