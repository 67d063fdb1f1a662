/*
 * Reads a CoE slave's PDO assignment and mapping through two nested state machines that share one
 * CoE machine. The PDO reader walks the process-data sync managers from 2 upward; for each one it
 * uploads subindex 0 of the assignment object for the count, then each assigned PDO index. For
 * each PDO it hands over to the mapping reader, which uploads the PDO object's count and then each
 * entry. Each state either returns with an upload in the datagram (sendPending) or falls through
 * at once to the next state. A sync manager's list is replaced only after its whole assignment has
 * been read.
 */
#include "bus/PdoReadMachine.h"

#include <new>

#include "bus/PdoList.h"
#include "mailbox/CoeMachine.h"
#include "master/Allocation.h"
#include "master/WireBytes.h"

namespace {

constexpr uint16_t kAssignmentBase = 0x1C10;
constexpr uint8_t kFirstProcessDataSync = 2;
constexpr uint8_t kSyncLimit = 16;

// Frees the buffer and sets the pointer and both sizes to zero, so no size outlives its buffer.
void ResetRequest(SdoRequest &r) {
  FreeBytes(r.data);
  r.data = nullptr;
  r.memSize = 0;
  r.dataSize = 0;
}

// Starts an upload of index:subindex on the shared CoE machine; the result of the first
// step tells whether there is a datagram to send.
uint32_t Upload(CoeMachine &coe, SdoRequest &r, BusSlave &slave, uint16_t index, uint8_t subindex, Datagram &d) {
  r.index = index;
  r.subindex = subindex;
  r.direction = SdoDirection::Upload;
  // The one request is reused for every upload of a machine, so state, error, abort code and size
  // left by the previous transfer are reset here.
  r.state = RequestState::Queued;
  r.errorNumber = 0;
  r.abortCode = 0;
  r.dataSize = 0;
  r.responseTimeout = 1000;
  StartCoeTransfer(coe, slave, r);
  return uint32_t(ExecuteMailboxMachine(coe.head, d));
}

// Steps the upload under way: 1 while it runs (with a datagram to send), 0 when ended.
uint32_t Continue(CoeMachine &coe, Datagram &d) {
  // A return of 1 from ExecuteMailboxMachine means a datagram was filled; otherwise the result
  // stays 1 until the mailbox machine has ended.
  if (ExecuteMailboxMachine(coe.head, d) == 1) return 1;
  return MailboxMachineEnded(coe.head) ? 0 : 1;
}

// Success is judged only by the mailbox machine's final state, not by the request's own fields.
bool Succeeded(const CoeMachine &coe) { return coe.head.state == MailboxEnd; }

} // namespace

MappingReadMachine::~MappingReadMachine() { ResetRequest(request); }
PdoReadMachine::~PdoReadMachine() { ResetRequest(request); }

// Both machines start in their end states, so PdoReadingEnded is true until StartPdoReading is
// called.
void InitPdoReadMachine(PdoReadMachine &machine, CoeMachine &coe) {
  machine.coe = &coe;
  machine.mapping.coe = &coe;
  machine.state = PdoReadEnd;
  machine.mapping.state = MappingReadEnd;
}

void ClearPdoReadMachine(PdoReadMachine &machine) {
  ResetRequest(machine.request);
  ResetRequest(machine.mapping.request);
  ClearPdoList(machine.pdos);
  machine.pdo = nullptr;
  machine.mapping.pdo = nullptr;
}

void StartPdoReading(PdoReadMachine &machine, BusSlave &slave) {
  // The scan's first mailbox exchange: a reply an earlier master (or this one before the
  // rescan) left in the read mailbox must not pass for the answer. The first transfer
  // empties the mailbox first.
  slave.mailboxReplyPending = 1;
  machine.slave = &slave;
  machine.mapping.slave = &slave;
  machine.state = PdoReadBegin;
}

int ExecutePdoReadMachine(PdoReadMachine &machine, Datagram &datagram) {
  // Cleared before each step, so a state that ends the machine or sends nothing reports 0.
  machine.sendPending = 0;
  machine.state(machine, datagram);
  return PdoReadingEnded(machine) ? 0 : int(machine.sendPending);
}

bool PdoReadingEnded(const PdoReadMachine &machine) { return machine.state == PdoReadEnd; }

// Mapping reading machine.

void MappingReadBegin(MappingReadMachine &m, Datagram &d) {
  // The PDO's entries are cleared first, so entries from the SII or an earlier read never mix with
  // the ones read now.
  m.pdo->entries.clear();
  m.sendPending = Upload(*m.coe, m.request, *m.slave, m.pdo->index, 0, d);
  m.state = MappingReadCount;
  if (!m.sendPending) MappingReadCount(m, d); // refused at once: nothing will come back
}

void MappingReadCount(MappingReadMachine &m, Datagram &d) {
  if ((m.sendPending = Continue(*m.coe, d))) return;
  // Subindex 0 of the PDO object must answer with exactly one byte, the number of mapped entries;
  // any other size, or a failed upload, ends in MappingReadError.
  if (!Succeeded(*m.coe) || m.request.dataSize != 1) {
    m.state = MappingReadError;
    return;
  }
  // Entries are subindexes 1 to mapCount; a count of 0 makes the next step end at once with an
  // empty entry list.
  m.mapCount = m.request.data[0];
  m.mapPosition = 1;
  MappingReadStep(m, d);
}

void MappingReadStep(MappingReadMachine &m, Datagram &d) {
  if (m.mapPosition > m.mapCount) {
    m.state = MappingReadEnd;
    return;
  }
  m.sendPending = Upload(*m.coe, m.request, *m.slave, m.pdo->index, uint8_t(m.mapPosition), d);
  m.state = MappingReadEntry;
  if (!m.sendPending) MappingReadEntry(m, d);
}

void MappingReadEntry(MappingReadMachine &m, Datagram &d) {
  if ((m.sendPending = Continue(*m.coe, d))) return;
  if (!Succeeded(*m.coe) || m.request.dataSize != 4) {
    m.state = MappingReadError;
    return;
  }
  // Each entry packs index, subindex and bit length into 32 bits: 0x60000120 gives index 0x6000,
  // subindex 0x01 and 32 bits.
  const uint32_t value = wire::GetU32({m.request.data, m.request.dataSize}, 0);
  try {
    PdoEntry &entry = m.pdo->entries.emplace_back();
    entry.index = uint16_t(value >> 16);
    entry.subindex = uint8_t(value >> 8);
    entry.bitLength = uint8_t(value);
    // An entry with index 0 and subindex 0 gets the name Gap; failing to set that name aborts the
    // mapping read like a failed upload.
    if (entry.index == 0 && entry.subindex == 0 && SetPdoEntryName(entry, "Gap") != 0) {
      m.state = MappingReadError;
      return;
    }
  } catch (const std::bad_alloc &) {
    m.state = MappingReadError;
    return;
  }
  // The next subindex is started in the same call, so each entry costs one upload and no extra
  // step.
  ++m.mapPosition;
  MappingReadStep(m, d);
}

void MappingReadEnd(MappingReadMachine &, Datagram &) {}
void MappingReadError(MappingReadMachine &, Datagram &) {}

// PDO reading machine.

void PdoReadBegin(PdoReadMachine &m, Datagram &d) {
  // Starts one below because PdoReadSyncStep increments before use: the first sync manager read is
  // number 2, with assignment object kAssignmentBase + 2.
  m.currentSync = kFirstProcessDataSync - 1;
  PdoReadSyncStep(m, d);
}

void PdoReadSyncStep(PdoReadMachine &m, Datagram &d) {
  // Sync managers beyond the SII's count are skipped by running currentSync up to kSyncLimit,
  // which ends the machine; with a count of 4, managers 2 and 3 are read and then the walk stops.
  ++m.currentSync;
  while (m.currentSync < kSyncLimit && m.currentSync >= m.slave->sii.syncManagerCount) ++m.currentSync;
  // The list gathered for the previous sync manager is dropped here, whether it was copied,
  // abandoned after an error or empty.
  ClearPdoList(m.pdos);
  // The bound on syncManagers.size() keeps the index into the vector in range even when the count
  // and the vector disagree.
  if (m.currentSync >= kSyncLimit || m.currentSync >= m.slave->sii.syncManagers.size()) {
    m.state = PdoReadEnd;
    return;
  }
  m.syncManager = &m.slave->sii.syncManagers[m.currentSync];
  m.sendPending = Upload(*m.coe, m.request, *m.slave, uint16_t(kAssignmentBase + m.currentSync), 0, d);
  m.state = PdoReadAssignCount;
  if (!m.sendPending) PdoReadAssignCount(m, d); // refused at once: nothing will come back
}

void PdoReadAssignCount(PdoReadMachine &m, Datagram &d) {
  if ((m.sendPending = Continue(*m.coe, d))) return;
  if (!Succeeded(*m.coe) || m.request.dataSize != 1) return PdoReadSyncStep(m, d); // keeps what the SII said
  // Subindex 0 of the assignment object holds the number of assigned PDOs, as one byte.
  m.assignCount = m.request.data[0];
  m.assignPosition = 1;
  PdoReadAssignStep(m, d);
}

void PdoReadAssignStep(PdoReadMachine &m, Datagram &d) {
  if (m.assignPosition > m.assignCount) {
    // Only a fully read assignment replaces the sync manager's list; every failure path goes
    // through PdoReadSyncStep, which drops m.pdos and leaves this list as it was.
    ClearPdoList(m.syncManager->pdos);
    for (const Pdo &pdo : m.pdos)
      if (AddPdoCopy(m.syncManager->pdos, pdo) != 0) break; // a duplicate ends the copy
    return PdoReadSyncStep(m, d);
  }
  m.sendPending =
      Upload(*m.coe, m.request, *m.slave, uint16_t(kAssignmentBase + m.currentSync), uint8_t(m.assignPosition), d);
  m.state = PdoReadAssignEntry;
  if (!m.sendPending) PdoReadAssignEntry(m, d);
}

void PdoReadAssignEntry(PdoReadMachine &m, Datagram &d) {
  if ((m.sendPending = Continue(*m.coe, d))) return;
  // Each assigned PDO index comes as two bytes; any other reply abandons this sync manager.
  if (!Succeeded(*m.coe) || m.request.dataSize != 2) return PdoReadSyncStep(m, d);
  try {
    // The PDO is appended before its mapping is read, and m.pdo points into the list; std::list
    // keeps that pointer valid while later PDOs are appended.
    Pdo &pdo = m.pdos.emplace_back();
    pdo.index = wire::GetU16({m.request.data, m.request.dataSize}, 0);
    pdo.syncManagerIndex = m.currentSync;
    m.pdo = &pdo;
  } catch (const std::bad_alloc &) {
    return PdoReadSyncStep(m, d);
  }
  // The mapping machine is pointed at the new PDO each time and entered through MappingReadBegin.
  m.mapping.slave = m.slave;
  m.mapping.pdo = m.pdo;
  m.mapping.state = MappingReadBegin;
  PdoReadMapping(m, d); // started and stepped at once
}

void PdoReadMapping(PdoReadMachine &m, Datagram &d) {
  // Setting the state first makes later steps come back here while the mapping machine still has
  // an upload under way.
  m.state = PdoReadMapping;
  m.mapping.sendPending = 0;
  m.mapping.state(m.mapping, d);
  if (m.mapping.state == MappingReadEnd) {
    ++m.assignPosition;
    return PdoReadAssignStep(m, d);
  }
  if (m.mapping.state == MappingReadError) return PdoReadSyncStep(m, d); // the sync manager is abandoned
  // A mapping read still running passes its send flag up, so the PDO reader reports the upload
  // that the mapping machine put into the datagram.
  m.sendPending = m.mapping.sendPending;
}

void PdoReadEnd(PdoReadMachine &, Datagram &) {}
