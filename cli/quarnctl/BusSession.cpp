/*
 * Brings the master up on one adapter for the length of a command and takes it down again. The
 * constructor keeps a fixed order: choose the adapter, refuse a link that is down, set up the
 * master module, bind the capture device, probe the bus, start the worker thread, wait for the bus
 * to settle, then reserve the master. Each failure along the way clears the master and closes the
 * adapters before it throws, and the destructor does the same at the end. The slave count and
 * slave records are shared with the worker thread and read under the master lock, while transfers
 * go through the request calls without it.
 */
#include "cli/quarnctl/BusSession.h"

#include "bus/BusSettled.h"
#include "bus/BusSlave.h"
#include "cli/quarnctl/AdapterChoice.h"
#include "cli/quarnctl/BusProbe.h"
#include "cli/quarnctl/Output.h"
#include "master/AdapterTable.h"
#include "master/BusMaster.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/PacketDevice.h"
#include "master/RequestInterface.h"
#include "panels/CardIdentity.h"
#include "platform/Clock.h"

namespace {

// Short enough not to keep a user waiting, long enough for the master's first look.
constexpr uint32_t kEmptyBusSettleMs = 300;

} // namespace

BusSession::BusSession(const GlobalOptions &options) : force_(options.force), timeoutMs_(options.timeoutMs) {
  const uint32_t position = ChooseAdapter(options);
  AdapterEntry &entry = Adapters().entries[position];
  adapterName_ = entry.name;
  // Checked before the master module exists, so only the adapters have to be closed here.
  if (!entry.linkUp) {
    CloseAllAdapters();
    throw Failure("link down on " + adapterName_ + ": the adapter is down or has no cable to the bus", kExitFailure,
                  {{"adapter", adapterName_}, {"linkUp", false}});
  }
  if (InitMasterModule(entry.mac) != 0) {
    CloseAllAdapters();
    throw Failure("the master cannot be set up: out of memory");
  }
  master_ = Module().master;
  MarkAdapterChosen();
  PacketDevice &device = FillCaptureDevice(entry, position);
  // 6: the capture could not be opened; anything else is the worker thread's start.
  const auto fail = [&](const Failure &failure) {
    ClearMaster(*master_);
    CloseAllAdapters();
    throw failure;
  };
  // A zero return that still left no device attached fails too, with the generic text.
  if (const int rc = BindDeviceToMaster(device); rc != 0 || !device.device)
    fail(rc == 6 ? CaptureFailure(entry, options.programPath)
                 : Failure("the adapter cannot be given to the master (error " + std::to_string(rc) + ")"));
  const BusProbe probe = ProbeBus(*master_, device);
  // No answer, or a working counter of zero, marks the bus empty; WaitUntilSettled then returns
  // once the master has had its look instead of waiting out the whole timeout.
  emptyBus_ = !probe.answered || probe.slaves == 0;
  // With --force a running line is scanned anyway.
  if (probe.Running() && !options.force) {
    const std::string states = RunningStatesText(probe.states);
    fail(Failure("slaves on " + adapterName_ + " are in " + states + " (" + std::to_string(probe.slaves) +
                     " answer): another master is running this line. quarnctl would scan the bus and take every "
                     "slave to PREOP, which stops the machine; nothing was changed. Give --force to do it anyway.",
                 kExitFailure,
                 {{"adapter", adapterName_}, {"slavesAnswering", probe.slaves}, {"runningStates", states},
                  {"refused", "running line"}}));
  }
  if (const int rc = StartMasterThread(*master_); rc != 0)
    fail(Failure("the master's worker thread cannot be started (error " + std::to_string(rc) + ")"));
  // From here failures are thrown rather than passed to fail; the catch repeats the cleanup
  // because a constructor that throws never reaches the destructor.
  try {
    WaitUntilSettled(options.timeoutMs);
    BusMaster *reserved = nullptr;
    if (const int rc = RequestMaster(reserved); rc != 0)
      throw Failure("the master cannot be reserved (error " + std::to_string(rc) + ")");
    reserved_ = true;
  } catch (...) {
    ClearMaster(*master_);
    CloseAllAdapters();
    throw;
  }
}

BusSession::~BusSession() {
  if (reserved_) ReleaseMaster(*master_);
  ClearMaster(*master_);
  CloseAllAdapters();
}

// Polls under the master lock until BusSettled holds, re-reading the slave count each round so the
// failure can tell an empty bus from an unfinished one, and waits on the scan event outside the
// lock between rounds. The unsigned tick differences stay right when the tick count wraps.
void BusSession::WaitUntilSettled(uint32_t timeoutMs) {
  const uint32_t start = platform::TickCount();
  uint32_t found = 0;
  for (;;) {
    {
      platform::MutexGuard guard(*master_->masterLock);
      if (!guard.Locked()) throw Failure("the master's lock cannot be taken");
      found = master_->slaveCount;
      if (BusSettled(*master_)) return;
      // An empty bus: once the master has had its look too, there is nothing to wait for.
      if (emptyBus_ && found == 0 && !master_->scanBusy && platform::TickCount() - start >= kEmptyBusSettleMs) return;
    }
    // The timeout is checked only after the lock is released. An empty bus needs kEmptyBusSettleMs
    // first: with a 200 ms timeout the loop breaks at 200 ms and throws "no slave answered".
    if (platform::TickCount() - start >= timeoutMs) break;
    master_->scanEvent->Wait(5);
  }
  const std::string limit = std::to_string(timeoutMs) + " ms";
  if (found == 0) throw Failure("no slave answered on " + adapterName_ + " within " + limit + LinkText());
  throw Failure("the bus on " + adapterName_ + " did not settle within " + limit + " (" + std::to_string(found) +
                " slave(s) found; scan or configuration still running)" + LinkText());
}

std::string BusSession::LinkText() const {
  // What the master lost while it waited: when the bus gives up on a command, a line
  // worker must know whether the card or the cable is to blame.
  const MasterCountersSnapshot c = Counters();
  if (c.datagramsTimedOut == 0) return "";
  // Clamped at zero should more frames come back than were counted as sent. Example: 200 sent, 190
  // received and 4 timed out give "; the link is bad: 10 of 200 frames lost, 4 datagram(s) lost
  // on" and the adapter's name.
  const uint64_t lost = c.framesSent > c.framesReceived ? c.framesSent - c.framesReceived : 0;
  return "; the link is bad: " + std::to_string(lost) + " of " + std::to_string(c.framesSent) + " frames lost, " +
         std::to_string(c.datagramsTimedOut) + " datagram(s) lost on " + adapterName_;
}

platform::Mutex &BusSession::MasterLock() { return *master_->masterLock; }

const BusSlave &BusSession::SlaveAt(uint32_t position) {
  // A rescan (a slave joined or left) may have changed the list since it was counted.
  if (position >= master_->slaveCount)
    throw Failure("slave " + std::to_string(position) + " is no longer on the bus (the bus was scanned again)");
  return master_->slaves[position];
}

// The lock is held for this read alone, so the count may change as soon as it returns; SlaveAt
// checks the position again under the lock.
uint32_t BusSession::SlaveCount() {
  platform::MutexGuard guard(*master_->masterLock);
  return master_->slaveCount;
}

void BusSession::RequireSlave(uint32_t position) {
  const uint32_t count = SlaveCount();
  if (position >= count)
    throw Failure("no slave at position " + std::to_string(position) + " (" + std::to_string(count) +
                  " slave(s) on " + adapterName_ + ")");
}

bool BusSession::IdentityRead(uint32_t position) {
  // A scan cut short by lost frames leaves the record without an identity; the master
  // scans the slave again, so the first unread slave is given the time to be read.
  if (!identityWaitStarted_) {
    identityWaitStarted_ = true;
    identityWaitStart_ = platform::TickCount();
  }
  // All calls share one budget that the first call started: with a 2000 ms timeout and 1500 ms
  // already spent on earlier slaves, this slave gets 500 ms, and once the budget is used up every
  // call passes 0.
  const uint32_t waited = platform::TickCount() - identityWaitStart_;
  return WaitForSlaveIdentity(*master_, uint16_t(position), waited < timeoutMs_ ? timeoutMs_ - waited : 0);
}

void BusSession::RequireIdentity(uint32_t position) {
  RequireSlave(position);
  // A full timeout of its own, unlike IdentityRead's shared budget.
  if (WaitForSlaveIdentity(*master_, uint16_t(position), timeoutMs_)) return;
  RequireSlave(position); // it may have gone meanwhile
  const MasterCountersSnapshot counters = Counters();
  throw Failure("could not read the identity of slave " + std::to_string(position) + ": the bus scan did not get " +
                    "through its EEPROM within " + std::to_string(timeoutMs_) + " ms" + LinkText(),
                kExitFailure,
                {{"position", position}, {"identityRead", false}, {"datagramsTimedOut", counters.datagramsTimedOut}});
}

bool BusSession::IdentityReadLocked(const BusSlave &slave) const { return SlaveIdentityRead(*master_, slave); }

// The identity is copied out under the lock, and the check below runs on the copies.
bool BusSession::RequireCard(uint32_t position) {
  const auto [vendor, product] =
      WithIdentifiedSlave(position, [](const BusSlave &s) { return std::pair(s.sii.vendorId, s.sii.productCode); });
  if (IsQuarnCard(vendor, product)) return true;
  // With --force a foreign slave is accepted, and the caller learns it from the false return.
  if (force_) return false;
  throw Failure("slave " + std::to_string(position) + " is not a Quarn card (vendor " + Hex(vendor, 8) + ", product " +
                    Hex(product, 8) + "; a Quarn card has " + Hex(kQuarnVendorId, 8) + ", " +
                    Hex(kQuarnProductCode, 8) + "); give --force to use it anyway",
                kExitFailure, {{"position", position}, {"vendorId", vendor}, {"productCode", product}});
}

Transfer BusSession::Upload(uint32_t position, uint16_t index, uint8_t subindex, uint32_t capacity) {
  Transfer t;
  t.bytes.assign(capacity, 0);
  uint32_t read = 0;
  t.result = SdoUpload(*master_, uint16_t(position), index, subindex, t.bytes.data(), capacity, read, t.abortCode,
                       &t.report);
  // The buffer is sized to the capacity and then cut to the bytes the slave sent, or emptied on
  // failure, so a failed upload carries no leftover zeros.
  t.bytes.resize(t.result == 0 ? read : 0);
  return t;
}

Transfer BusSession::Download(uint32_t position, uint16_t index, uint8_t subindex, const std::vector<uint8_t> &bytes) {
  Transfer t;
  t.result = SdoDownload(*master_, uint16_t(position), index, subindex, bytes.data(), uint32_t(bytes.size()),
                         t.abortCode, &t.report);
  return t;
}

Transfer BusSession::ReadRegisters(uint32_t position, uint16_t address, uint32_t size) {
  Transfer t;
  t.bytes.assign(size, 0);
  t.result = RegisterRead(*master_, uint16_t(position), address, t.bytes.data(), size);
  // Emptied on failure, as in Upload.
  if (t.result != 0) t.bytes.clear();
  return t;
}

Transfer BusSession::WriteRegisters(uint32_t position, uint16_t address, const std::vector<uint8_t> &bytes) {
  Transfer t;
  // Counted before the request, so a write that fails counts too.
  ++registerWrites_;
  t.result = RegisterWrite(*master_, uint16_t(position), address, bytes.data(), uint32_t(bytes.size()));
  return t;
}

Transfer BusSession::WriteRegistersOnce(uint32_t position, uint16_t address, const std::vector<uint8_t> &bytes) {
  Transfer t;
  // Counted before the request, as in WriteRegisters.
  ++registerWrites_;
  t.result = RegisterWriteOnce(*master_, uint16_t(position), address, bytes.data(), uint32_t(bytes.size()));
  return t;
}

// A copy of the master's counters; LinkText and RequireIdentity read them through it.
MasterCountersSnapshot BusSession::Counters() const { return Snapshot(master_->counters); }
