/*
 * Builds, starts, reserves, releases and destroys the single master held by the module.
 * InitMasterModule clears any previous master, then SetUpMaster allocates the locks, events,
 * device slot and datagram buffers, tearing everything down on the first failed allocation. Once a
 * device is attached, StartMasterThread starts the worker and enters Idle. RequestMaster reserves
 * an Idle master under the module lock, and EnterOperation waits out configuration and scanning
 * before switching to Operation. ReleaseMaster returns it to Idle, and ClearMaster stops the
 * worker and frees slaves, buffers and the device slot so the record can be set up again.
 */
#include "master/MasterLifecycle.h"

#include <cstdio>

#include "bus/BusSlave.h"
#include "master/Allocation.h"
#include "master/FrameBuffer.h"
#include "master/IoCycle.h"
#include "master/MasterModule.h"
#include "master/PacketDevice.h"
#include "platform/Clock.h"

namespace {

// Read by StartMasterThread on each start; both keep their value until set again.
int injectedThreadError = 0;
uint32_t injectedStartPauseMs = 0;

// Releases whatever SetUpMaster built, in reverse order; safe on a half-built record.
void TearDown(BusMaster &master) {
  // Buffers and the master machine go first, then the device slot; resetting each pointer releases
  // the lock or event only if it was allocated.
  for (Datagram &d : master.externalRing) FreeDatagramBuffer(d);
  ClearMasterMachine(master.masterMachine);
  FreeDatagramBuffer(master.fsmDatagram);
  ClearDeviceSlot(master.device);
  master.workEvent.reset();
  master.requestEvent.reset();
  master.ioLock.reset();
  master.threadExitEvent.reset();
  master.wakeEvent.reset();
  master.busyChangeEvent.reset();
  master.configLock.reset();
  master.scanEvent.reset();
  master.scanLock.reset();
  master.deviceLock.reset();
  master.masterLock.reset();
}

// Reads the flag once under its lock; only if it was set then does it wait in 1 ms steps on the
// event until the flag clears. A timed-out wait just repeats. Returns false with -4 when the lock
// fails, or -5 when a wait fails.
bool WaitWhileBusy(std::atomic<uint32_t> &flag, platform::Mutex &lock, platform::Event &event, int &result) {
  if (lock.Lock() != platform::WaitResult::Success) {
    result = -4;
    return false;
  }
  const bool busy = flag.load() != 0;
  lock.Unlock();
  while (busy && flag.load() != 0) {
    const platform::WaitResult r = event.Wait(1);
    if (r == platform::WaitResult::Failed) {
      result = -5;
      return false;
    }
  }
  return true;
}

} // namespace

void InjectThreadStartFailure(int error) { injectedThreadError = error; }
void InjectThreadStartPause(uint32_t ms) { injectedStartPauseMs = ms; }

namespace {

// ClearMaster has run on the record (or it was never built): no thread, no buffers, no
// slaves. Only such a record may be destroyed.
bool Cleared(const BusMaster &master) {
  return !master.thread && !master.fsmDatagram.data && !master.slaves && !master.device.tx[0] &&
         !master.device.tx[1];
}

} // namespace

int InitMasterModule(const platform::MacAddress &adapterMac) {
  MasterModule &module = Module();
  // Created once and kept across rebuilds, because RequestMaster reserves under it.
  if (!module.moduleLock) module.moduleLock = std::make_unique<platform::Mutex>();
  // A master still built must be torn down first: destroying it with its worker running
  // would leave the worker on freed locks and events. One whose slaves could not be
  // cleared stays as it is and the call is refused.
  if (module.storage && !Cleared(*module.storage)) {
    ClearMaster(*module.storage);
    if (!Cleared(*module.storage)) return -4;
  }
  // The MAC is kept in the module, so the pointer SetUpMaster stores stays valid for the record's
  // life.
  module.mainMac = adapterMac;
  module.backupMac = {};
  module.externalWaitLimitMs = 10;
  module.master = nullptr;
  module.storage.reset();
  module.storage.emplace();
  const int rc = SetUpMaster(*module.storage, 0, &module.mainMac, &module.backupMac);
  // The slot is left empty with module.master null, so RequestMaster answers -19.
  if (rc != 0) {
    module.storage.reset();
    return rc;
  }
  module.master = &*module.storage;
  return 0;
}

int SetUpMaster(BusMaster &master, uint32_t index, const platform::MacAddress *mainMac,
                const platform::MacAddress *) {
  // Each failed allocation below returns -12 after TearDown releases what was built so far.
  auto fail = [&] {
    TearDown(master);
    return -12;
  };
  master.index = index;
  master.reserved = 0;
  if (!(master.masterLock = AllocateObject<platform::Mutex>())) return fail();
  master.mainMac = mainMac;
  if (!(master.deviceLock = AllocateObject<platform::Mutex>())) return fail();
  master.phase = MasterPhase::Unbound;
  master.slaves = nullptr;
  master.slaveCount = 0;

  master.scanBusy = 0;
  master.allowScan = 1;
  if (!(master.scanLock = AllocateObject<platform::Mutex>())) return fail();
  if (!(master.scanEvent = AllocateObject<platform::Event>(platform::Event::Reset::Auto))) return fail();
  master.configBusy = 0;
  if (!(master.configLock = AllocateObject<platform::Mutex>())) return fail();
  if (!(master.busyChangeEvent = AllocateObject<platform::Event>(platform::Event::Reset::Auto))) return fail();

  master.datagramQueue.Reset();
  master.datagramIndex = 0;
  // Each ring slot is freed, destroyed and rebuilt in place so that a reused record starts from a
  // default datagram; 20 bytes hold "ext-" plus any 32-bit index.
  for (uint32_t i = 0; i < kRingSize; ++i) {
    Datagram &d = master.externalRing[i];
    FreeDatagramBuffer(d);
    d.~Datagram();
    new (&d) Datagram();
    char name[20];
    std::snprintf(name, sizeof name, "ext-%u", i);
    SetDatagramName(d, name);
  }
  // Equal read and write positions mean an empty ring.
  master.ringRead = master.ringWrite = 0;

  master.maxQueueSize = kMaxQueueBytes;
  master.nextFsmSlave = nullptr;
  master.busyFsmList.Reset();
  master.busyFsmCount = 0;
  master.debugLevel = Module().debugLevel;
  if (!(master.wakeEvent = AllocateObject<platform::Event>(platform::Event::Reset::Auto))) return fail();
  if (!(master.threadExitEvent = AllocateObject<platform::Event>(platform::Event::Reset::Auto))) return fail();
  master.stopFlag = 0;
  master.idleWaitMs = 1;
  if (!(master.ioLock = AllocateObject<platform::Mutex>())) return fail();
  if (!(master.requestEvent = AllocateObject<platform::Event>(platform::Event::Reset::Auto))) return fail();
  if (!(master.workEvent = AllocateObject<platform::Event>(platform::Event::Reset::Auto))) return fail();

  if (SetUpDeviceSlot(master.device, &master) != 0) return fail();

  SetDatagramName(master.fsmDatagram, "master-fsm");
  // The buffer must exist before InitMasterMachine takes this datagram.
  if (EnsureDatagramBuffer(master.fsmDatagram, kMaxDatagramData) != 0) return fail();
  InitMasterMachine(master.masterMachine, master, master.fsmDatagram);
  for (Datagram &d : master.externalRing)
    if (EnsureDatagramBuffer(d, kMaxDatagramData) != 0) return fail();
  master.dcRefSlave = nullptr;
  return 0;
}

int StartMasterThread(BusMaster &master) {
  // Idle is set before the worker exists, so the worker starts in that phase; a failure below
  // reverts to Unbound with the stop flag set.
  master.phase = MasterPhase::Idle;
  master.masterMachine.respondingCount = 0;
  master.stopFlag = 0;
  // Cleared before the thread exists: a worker that ends at once sets it, and ClearMaster
  // must see that.
  master.threadExitEvent->Clear();
  // A nonzero injected error skips thread creation and is returned as the result.
  int rc = injectedThreadError;
  std::unique_ptr<platform::Thread> thread;
  if (rc == 0) {
    thread = AllocateObject<platform::Thread>();
    // The worker holds a reference to the record, so ClearMaster joins it before anything is
    // freed.
    rc = thread ? thread->Start([&master] { MasterThread(master); }) : -12;
  }
  if (rc != 0) {
    master.stopFlag = 1;
    master.phase = MasterPhase::Unbound;
    return rc;
  }
  // While this pause lasts, the worker already runs but master.thread is still null.
  if (injectedStartPauseMs) platform::SleepMs(injectedStartPauseMs);
  master.thread = std::move(thread);
  return 0;
}

int RequestMaster(BusMaster *&out) {
  out = nullptr;
  MasterModule &module = Module();
  BusMaster *master = module.master;
  if (!module.moduleLock || module.moduleLock->Lock() != platform::WaitResult::Success) return -4;
  if (!master) {
    module.moduleLock->Unlock();
    return -19;
  }
  if (master->reserved) {
    module.moduleLock->Unlock();
    return -16;
  }
  master->reserved = 1;
  module.moduleLock->Unlock();

  auto unreserve = [&](int rc) {
    if (module.moduleLock->Lock() == platform::WaitResult::Success) {
      master->reserved = 0;
      module.moduleLock->Unlock();
    }
    return rc;
  };
  // The phase is read under the device lock; only a master in Idle can be requested, and anything
  // else gives -19.
  if (master->deviceLock->Lock() != platform::WaitResult::Success) return unreserve(-4);
  const bool idle = master->phase == MasterPhase::Idle;
  master->deviceLock->Unlock();
  if (!idle) return unreserve(-19);
  // Any failure to enter Operation is reported as -5, and the reservation is undone.
  if (EnterOperation(*master) != 0) return unreserve(-5);
  out = master;
  return 0;
}

int EnterOperation(BusMaster &master) {
  int result = 0;
  if (!WaitWhileBusy(master.configBusy, *master.configLock, *master.busyChangeEvent, result)) return result;
  if (!WaitWhileBusy(master.scanBusy, *master.scanLock, *master.busyChangeEvent, result)) {
    master.allowScan = 1;
    return result;
  }
  if (master.masterLock->Lock() != platform::WaitResult::Success) return -4;
  // Under the master lock, every slave is asked for PreOp with its error flag cleared before the
  // phase becomes Operation.
  for (uint32_t i = 0; i < master.slaveCount; ++i) {
    master.slaves[i].requestedState = AlState::PreOp;
    master.slaves[i].errorFlag = 0;
  }
  master.phase = MasterPhase::Operation;
  master.masterLock->Unlock();
  return 0;
}

void ReleaseMaster(BusMaster &master) {
  if (master.masterLock->Lock() != platform::WaitResult::Success) return;
  master.phase = MasterPhase::Idle;
  master.allowScan = 1;
  master.masterLock->Unlock();
}

void ClearMaster(BusMaster &master) {
  // 1. Stop the worker thread, keeping the calling window's messages flowing meanwhile.
  if (master.thread) {
    // The wake event makes the worker see the stop flag at once instead of after its idle wait.
    master.stopFlag = 1;
    if (master.wakeEvent) master.wakeEvent->Set();
    // A timeout only repeats the wait: the loop leaves only once the exit event is set, and Join
    // follows.
    for (;;) {
      platform::WaitResult r = platform::WaitPumping(*master.threadExitEvent, 5000, Module().messagePump);
      if (r == platform::WaitResult::Failed) r = master.threadExitEvent->Wait(5000); // the pump gave up
      if (r == platform::WaitResult::Success) break;
    }
    master.thread->Join();
    master.thread.reset();
  }
  // 2. Give the adapter a moment to settle before it is closed.
  platform::SleepMs(200);
  // 3. Under the lock: callers that stopped waiting may be taking their requests back.
  // Without the lock the slaves stay as they are (the record then does not count as
  // cleared, and the next ClearMaster tries again).
  if (master.masterLock) {
    platform::MutexGuard guard(*master.masterLock);
    if (guard.Locked()) ClearSlaves(master);
  }
  // 4. The ring datagrams leave any queue and give back their buffers.
  for (Datagram &d : master.externalRing) {
    // Unlinking leaves both nodes pointing to themselves, so no queue of the master still reaches
    // these datagrams.
    if (d.queueLink.Linked()) d.queueLink.Unlink();
    if (d.sentLink.Linked()) d.sentLink.Unlink();
    FreeDatagramBuffer(d);
  }
  // 5.
  ClearMasterMachine(master.masterMachine);
  if (master.fsmDatagram.queueLink.Linked()) master.fsmDatagram.queueLink.Unlink();
  FreeDatagramBuffer(master.fsmDatagram);
  // 6.
  master.wakeEvent.reset();
  master.threadExitEvent.reset();
  // 7.
  ClearDeviceSlot(master.device);
  // Clears the device's back pointer, so PollDevice returns at once for a device whose slot is
  // gone.
  if (master.device.packetDevice) master.device.packetDevice->device = nullptr;
  master.device.packetDevice = nullptr;
  // Unbound makes RequestMaster refuse with -19 until a new device is attached and the thread
  // started.
  master.phase = MasterPhase::Unbound;
}

void ClearSlaves(BusMaster &master) {
  // Both point into the slave array, so they are cleared before the array is deleted.
  master.dcRefSlave = nullptr;
  master.nextFsmSlave = nullptr;
  while (!master.busyFsmList.Empty()) master.busyFsmList.next->Unlink();
  master.busyFsmCount = 0;
  for (uint32_t i = 0; i < master.slaveCount; ++i) ClearSlave(master.slaves[i]);
  delete[] master.slaves;
  master.slaves = nullptr;
  master.slaveCount = 0;
}
