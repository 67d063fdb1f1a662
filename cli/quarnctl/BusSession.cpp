#include "cli/quarnctl/BusSession.h"

#include "bus/BusSettled.h"
#include "bus/BusSlave.h"
#include "cli/quarnctl/AdapterChoice.h"
#include "master/AdapterTable.h"
#include "master/BusMaster.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "master/PacketDevice.h"
#include "master/RequestInterface.h"
#include "platform/Clock.h"

BusSession::BusSession(const GlobalOptions &options) {
  const uint32_t position = ChooseAdapter(options);
  AdapterEntry &entry = Adapters().entries[position];
  adapterName_ = entry.name;
  if (InitMasterModule(entry.mac) != 0) {
    CloseAllAdapters();
    throw Failure("the master cannot be set up: out of memory");
  }
  master_ = Module().master;
  MarkAdapterChosen();
  // 6: the capture could not be opened; anything else is the worker thread's start.
  if (const int rc = OpenAdapterForMaster(entry, position); rc != 0) {
    const Failure failure = rc == 6 ? CaptureFailure(entry, options.programPath)
                                    : Failure("the master's worker thread cannot be started (error " +
                                              std::to_string(rc) + ")");
    ClearMaster(*master_);
    CloseAllAdapters();
    throw failure;
  }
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

void BusSession::WaitUntilSettled(uint32_t timeoutMs) {
  const uint32_t start = platform::TickCount();
  uint32_t found = 0;
  for (;;) {
    {
      platform::MutexGuard guard(*master_->masterLock);
      if (!guard.Locked()) throw Failure("the master's lock cannot be taken");
      found = master_->slaveCount;
      if (BusSettled(*master_)) return;
    }
    if (platform::TickCount() - start >= timeoutMs) break;
    master_->scanEvent->Wait(5);
  }
  const std::string limit = std::to_string(timeoutMs) + " ms";
  if (found == 0) throw Failure("no slave answered on " + adapterName_ + " within " + limit);
  throw Failure("the bus on " + adapterName_ + " did not settle within " + limit + " (" + std::to_string(found) +
                " slave(s) found; scan or configuration still running)");
}

platform::Mutex &BusSession::MasterLock() { return *master_->masterLock; }

const BusSlave &BusSession::SlaveAt(uint32_t position) {
  // A rescan (a slave joined or left) may have changed the list since it was counted.
  if (position >= master_->slaveCount)
    throw Failure("slave " + std::to_string(position) + " is no longer on the bus (the bus was scanned again)");
  return master_->slaves[position];
}

uint32_t BusSession::SlaveCount() {
  platform::MutexGuard guard(*master_->masterLock);
  return master_->slaveCount;
}

void BusSession::RequireSlave(uint32_t position) {
  const uint32_t count = SlaveCount();
  if (position >= count)
    throw UsageFailure("no slave at position " + std::to_string(position) + " (" + std::to_string(count) +
                       " slave(s) on the bus)");
}

Transfer BusSession::Upload(uint32_t position, uint16_t index, uint8_t subindex, uint32_t capacity) {
  Transfer t;
  t.bytes.assign(capacity, 0);
  uint32_t read = 0;
  t.result = SdoUpload(*master_, uint16_t(position), index, subindex, t.bytes.data(), capacity, read, t.abortCode);
  t.bytes.resize(t.result == 0 ? read : 0);
  return t;
}

Transfer BusSession::Download(uint32_t position, uint16_t index, uint8_t subindex, const std::vector<uint8_t> &bytes) {
  Transfer t;
  t.result = SdoDownload(*master_, uint16_t(position), index, subindex, bytes.data(), uint32_t(bytes.size()),
                         t.abortCode);
  return t;
}
