#include "master/RequestInterface.h"

#include <cstring>

#include "bus/BusSlave.h"
#include "mailbox/MailboxMachine.h"
#include "master/Allocation.h"
#include "master/BusMaster.h"
#include "master/SdoRequest.h"
#include "platform/Clock.h"

namespace {

bool Waiting(RequestState s) { return s == RequestState::Queued || s == RequestState::Busy; }

// Takes the master lock to take a request back. The request lives on the caller's stack,
// so the caller must not leave while a queue or a machine can still reach it: a lock that
// cannot be taken is tried again in 1 ms steps for as long as the request has not ended.
// True with the lock held; false, without it, when the request ended meanwhile.
bool LockToTakeBack(BusMaster &master, const SdoRequest &r, bool &lockFailed) {
  while (master.masterLock->Lock() != platform::WaitResult::Success) {
    lockFailed = true;
    const RequestState s = r.state;
    if (!Waiting(s)) return false;
    r.state.WaitWhile(s, 1);
  }
  return true;
}

// The caller is leaving while its request may still be in the machines' hands (the
// master is stopping). Under the master lock the request is taken back: unlinked when
// still queued, or detached from the request machine serving it, which then ends that
// transfer without touching the request again. 0, or -4 when the lock could not be
// taken at the first try (the request is then taken back once it can be).
int TakeBack(BusMaster &master, SdoRequest &r) {
  bool lockFailed = false;
  if (!LockToTakeBack(master, r, lockFailed)) return 0; // it ended on its own: its outcome stands
  if (r.state == RequestState::Queued && r.link.Linked()) r.link.Unlink();
  for (uint32_t i = 0; i < master.slaveCount; ++i) {
    SlaveRequestMachine &m = master.slaves[i].requestMachine;
    if (m.currentRequest != &r) continue;
    m.currentRequest = nullptr;
    m.coe.request = nullptr;
    m.coe.head.state = MailboxError;
  }
  master.masterLock->Unlock();
  return lockFailed ? -4 : 0;
}

// Queues the request on the slave, wakes the worker and waits for the request's end. 0
// when it ran to an end (or was taken back from a stopping master), -4/-22 when it was
// never served.
int QueueAndWait(BusMaster &master, uint16_t position, SdoRequest &r) {
  if (master.masterLock->Lock() != platform::WaitResult::Success) return -4;
  if (position >= master.slaveCount) {
    master.masterLock->Unlock();
    return -22;
  }
  r.state = RequestState::Queued;
  master.slaves[position].requestQueue.PushBack(r.link);
  master.masterLock->Unlock();
  if (master.workEvent) master.workEvent->Set();

  // Steps of at most 1 ms, so that a stopping master is noticed; the end of the request
  // wakes this caller at once.
  for (RequestState s = r.state; Waiting(s) && !master.stopFlag; s = r.state) {
    if (r.state.WaitWhile(s, 1) != platform::WaitResult::Failed) continue;
    if (s != RequestState::Queued) break; // a failed wait while in service ends the wait
    // A failed wait while still queued: the request is abandoned.
    bool lockFailed = false;
    if (!LockToTakeBack(master, r, lockFailed)) continue; // it ended meanwhile
    if (r.state == RequestState::Queued) {
      r.link.Unlink();
      master.masterLock->Unlock();
      return -4;
    }
    master.masterLock->Unlock(); // taken into service meanwhile: wait for its end
  }
  if (Waiting(r.state)) return TakeBack(master, r);
  return 0;
}

int Outcome(const SdoRequest &r) {
  if (r.state == RequestState::Success) return 0;
  return r.errorNumber ? -int(r.errorNumber) : -5;
}

// Fills the request and gives it a buffer of `size` bytes (none for 0); false when out of memory.
bool Prepare(SdoRequest &r, uint16_t index, uint8_t subindex, SdoDirection direction, uint32_t size) {
  r.index = index;
  r.subindex = subindex;
  r.direction = direction;
  if (size) {
    r.data = AllocateBytes(size);
    if (!r.data) return false;
    r.memSize = size;
  }
  return true;
}

// Tells who failed: from the request, with the slave's state as the transfer ended.
void Report(BusMaster &master, uint16_t position, int rc, const SdoRequest &r, TransferReport *report) {
  if (!report) return;
  *report = TransferReport{};
  if (rc == 0) return;
  if (rc == -4) {
    report->fault = TransferFault::NotServed;
    report->reason = "the request was not served (the master is stopping or busy)";
  } else if (rc == -22 && r.fault == TransferFault::None) {
    report->fault = TransferFault::NotServed;
    report->reason = "no slave at position " + std::to_string(position) +
                     " (the bus was lost, or has fewer slaves: check the cable and the position)";
  } else {
    report->fault = r.fault == TransferFault::None ? TransferFault::Local : r.fault;
    report->reason = r.reason;
  }
  if (master.masterLock->Lock() != platform::WaitResult::Success) return;
  if (position < master.slaveCount) {
    report->slaveState = uint8_t(master.slaves[position].currentState);
    report->alStatusCode = master.slaves[position].alStatusCode;
  }
  master.masterLock->Unlock();
}

} // namespace

int SdoDownload(BusMaster &master, uint16_t position, uint16_t index, uint8_t subindex, const uint8_t *data,
                uint32_t size, uint32_t &abortCode, TransferReport *report) {
  SdoRequest r;
  if (!Prepare(r, index, subindex, SdoDirection::Download, size)) return -12;
  if (size) std::memcpy(r.data, data, size);
  r.dataSize = size;
  const int queued = QueueAndWait(master, position, r);
  int rc = queued;
  if (queued == 0) {
    abortCode = r.abortCode;
    rc = Outcome(r);
  }
  Report(master, position, rc, r, report);
  FreeBytes(r.data);
  return rc;
}

int SdoUpload(BusMaster &master, uint16_t position, uint16_t index, uint8_t subindex, uint8_t *buffer,
              uint32_t capacity, uint32_t &bytesRead, uint32_t &abortCode, TransferReport *report) {
  SdoRequest r;
  if (!Prepare(r, index, subindex, SdoDirection::Upload, capacity)) return -12;
  const int queued = QueueAndWait(master, position, r);
  int rc = queued;
  if (queued == 0) {
    abortCode = r.abortCode;
    rc = Outcome(r);
    bytesRead = 0;
    if (rc == 0) {
      if (r.dataSize > capacity) {
        rc = -139;
      } else {
        if (r.dataSize) std::memcpy(buffer, r.data, r.dataSize);
        bytesRead = r.dataSize;
      }
    }
  }
  if (rc == -139 && r.fault == TransferFault::None) SetRequestFault(r, TransferFault::Local, "larger than the buffer");
  Report(master, position, rc, r, report);
  FreeBytes(r.data);
  return rc;
}

namespace {

// `in` holds what a write writes, `out` takes what a read read.
int RegisterRequest(BusMaster &master, uint16_t position, uint16_t address, SdoDirection direction,
                    const uint8_t *in, uint8_t *out, uint32_t size, bool sendOnce = false) {
  if (size == 0 || uint32_t(address) + size > 0x10000u) return -22;
  if (size > kMaxDatagramData) return -139;
  SdoRequest r;
  r.kind = RequestKind::Register;
  r.sendOnce = sendOnce;
  if (!Prepare(r, address, 0, direction, size)) return -12;
  if (direction == SdoDirection::Download) std::memcpy(r.data, in, size);
  r.dataSize = size;
  int rc = QueueAndWait(master, position, r);
  if (rc == 0) rc = Outcome(r);
  if (rc == 0 && direction == SdoDirection::Upload) std::memcpy(out, r.data, size);
  FreeBytes(r.data);
  return rc;
}

} // namespace

int RegisterRead(BusMaster &master, uint16_t position, uint16_t address, uint8_t *buffer, uint32_t size) {
  return RegisterRequest(master, position, address, SdoDirection::Upload, nullptr, buffer, size);
}

int RegisterWrite(BusMaster &master, uint16_t position, uint16_t address, const uint8_t *data, uint32_t size) {
  return RegisterRequest(master, position, address, SdoDirection::Download, data, nullptr, size);
}

int RegisterWriteOnce(BusMaster &master, uint16_t position, uint16_t address, const uint8_t *data, uint32_t size) {
  return RegisterRequest(master, position, address, SdoDirection::Download, data, nullptr, size, true);
}

void HoldSiiReads(BusMaster &master, int32_t position) {
  platform::MutexGuard guard(*master.masterLock);
  master.siiHeldPosition = position;
}

int GetSlaveInfo(BusMaster &master, uint16_t position, SlaveInfo &info) {
  platform::MutexGuard guard(*master.masterLock);
  if (!guard.Locked() || position >= master.slaveCount) return -4;
  const BusSlave &s = master.slaves[position];
  info = SlaveInfo{};
  info.ringPosition = s.ringPosition;
  info.vendorId = s.sii.vendorId;
  info.productCode = s.sii.productCode;
  info.revisionNumber = s.sii.revisionNumber;
  info.serialNumber = s.sii.serialNumber;
  info.alias = s.stationAlias;
  info.currentOnEbus = int16_t(s.sii.currentOnEbus);
  for (unsigned i = 0; i < 4; ++i) {
    const SlavePort &p = s.ports[i];
    SlavePortInfo &out = info.ports[i];
    out.portType = p.portType;
    out.physicalLink = p.physicalLink;
    out.loopClosed = p.loopClosed;
    out.communication = p.communication;
    out.receiveTime = p.receiveTime;
    out.linkedPosition = p.linkedSlave ? p.linkedSlave->ringPosition : 0xFFFF;
    out.portDelay = p.portDelay;
  }
  info.currentState = uint8_t(s.currentState);
  info.alStatusCode = uint16_t(s.alStatusCode);
  info.errorFlag = uint8_t(s.errorFlag);
  info.distributedClocks = (s.dcSupported && s.systemTimeReadable) ? 1 : 0;
  info.syncManagerCount = uint8_t(s.sii.syncManagerCount);
  info.sdoCount = uint16_t(s.sdoDictionary.size());
  info.coeDetailsSdoInfo =
      ((s.sii.mailboxProtocols & kMailboxCoe) && s.sii.generalPresent && (s.sii.coeDetails & 0x08)) ? 1 : 0;
  if (const char *name = SiiString(s.sii, s.sii.name)) info.name = std::string(name).substr(0, 64);
  info.identityRead = SlaveIdentityRead(master, s) ? 1 : 0;
  return 0;
}

bool SlaveIdentityRead(const BusMaster &master, const BusSlave &slave) {
  // The fixed words of the SII (the identity among them) are taken once the whole image
  // has been read; a scan that failed after that on the image's categories keeps them.
  // A scan cut short for any other reason may have stopped before, or in the middle of,
  // the image: its record says nothing about the slave until the next scan.
  if (master.scanBusy || slave.eepromWords == 0) return false;
  return slave.scanErrorKept || !slave.scanFailed;
}

bool WaitForSlaveIdentity(BusMaster &master, uint16_t position, uint32_t timeoutMs) {
  const uint32_t start = platform::TickCount();
  for (;;) {
    {
      platform::MutexGuard guard(*master.masterLock);
      if (guard.Locked() && position < master.slaveCount && SlaveIdentityRead(master, master.slaves[position]))
        return true;
    }
    if (master.stopFlag.load() || platform::TickCount() - start >= timeoutMs) return false;
    master.scanEvent->Wait(5);
  }
}
