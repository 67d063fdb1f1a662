// The master at work on the adapter named with --adapter, for the length of one
// command: refuses at once when the adapter's link is down, opens the capture, looks at
// the bus once through the link layer alone (and refuses, without --force, when a slave
// is in SAFEOP or OP: another master runs the line, and the scan would take every slave
// to PREOP), starts the master's worker thread, waits until the first bus scan (with SII
// and, for CoE slaves, PDO reading) and the configuration of every slave have ended,
// reserves the master, and undoes all of it when it goes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/quarnctl/GlobalOptions.h"
#include "master/MasterCounters.h"
#include "master/RequestInterface.h"
#include "platform/Mutex.h"

struct BusMaster;
struct BusSlave;

// The outcome of one SDO transfer.
struct Transfer {
  int result = 0;          // 0 or the request call's negative error number
  uint32_t abortCode = 0;  // the slave's abort code, 0 when it sent none
  TransferReport report;   // who failed, and what happened
  std::vector<uint8_t> bytes; // what an upload read
  bool Ok() const { return result == 0; }
};

class BusSession {
public:
  // Throws Failure when the adapter cannot be chosen or opened, or when the bus has
  // not settled within options.timeoutMs.
  explicit BusSession(const GlobalOptions &options);
  ~BusSession();
  BusSession(const BusSession &) = delete;
  BusSession &operator=(const BusSession &) = delete;

  const std::string &AdapterName() const { return adapterName_; }
  uint32_t SlaveCount();
  // Throws a failure when no slave is at `position`.
  void RequireSlave(uint32_t position);
  // Waits (within --timeout) until the scan has read the identity of the slave at
  // `position`, which a lost frame may have kept it from; throws a failure when there is
  // no slave there or its identity could not be read.
  void RequireIdentity(uint32_t position);
  // Whether the scan has read the slave's identity; waits for it, all such waits of the
  // session together within --timeout (for a command that lists every slave).
  bool IdentityRead(uint32_t position);
  // Throws a failure when the slave at `position` is not a Quarn card, unless --force,
  // or when its identity could not be read; true when it is one.
  bool RequireCard(uint32_t position);
  BusMaster &Master() { return *master_; }
  MasterCountersSnapshot Counters() const;

  // Runs `read` on the slave's record under the master lock (never across a transfer);
  // throws Failure when the slave has gone meanwhile.
  template <class Read> auto WithSlave(uint32_t position, Read read) {
    platform::MutexGuard guard(MasterLock());
    return read(SlaveAt(position));
  }
  // The same for a slave whose identity the scan has read, checked under the same lock
  // as the read: a rescan between the check and the use would leave zeros for an
  // identity. Waits for it as RequireIdentity does, and throws as it does.
  template <class Read> auto WithIdentifiedSlave(uint32_t position, Read read) {
    for (;;) {
      RequireIdentity(position);
      platform::MutexGuard guard(MasterLock());
      const BusSlave &slave = SlaveAt(position);
      if (IdentityReadLocked(slave)) return read(slave);
    }
  }
  // Whether the scan has read the identity in `slave`'s record (under the master lock).
  bool IdentityReadLocked(const BusSlave &slave) const;

  Transfer Upload(uint32_t position, uint16_t index, uint8_t subindex, uint32_t capacity);
  Transfer Download(uint32_t position, uint16_t index, uint8_t subindex, const std::vector<uint8_t> &bytes);
  // Register requests; `result` as for a transfer. Writes are counted (RegisterWrites).
  Transfer ReadRegisters(uint32_t position, uint16_t address, uint32_t size);
  Transfer WriteRegisters(uint32_t position, uint16_t address, const std::vector<uint8_t> &bytes);
  // Sent once: a lost answer ends it with -67 (the slave may have taken it).
  Transfer WriteRegistersOnce(uint32_t position, uint16_t address, const std::vector<uint8_t> &bytes);
  uint32_t RegisterWrites() const { return registerWrites_; }

private:
  void WaitUntilSettled(uint32_t timeoutMs);
  // "; the link is bad: ..." with what the master lost so far, or nothing when it lost none.
  std::string LinkText() const;
  platform::Mutex &MasterLock();
  const BusSlave &SlaveAt(uint32_t position); // under the master lock

  std::string adapterName_;
  BusMaster *master_ = nullptr;
  bool reserved_ = false;
  bool force_ = false;
  bool emptyBus_ = false; // nothing answered the first look at the bus
  uint32_t timeoutMs_ = 0;
  bool identityWaitStarted_ = false;
  uint32_t identityWaitStart_ = 0;
  uint32_t registerWrites_ = 0;
};
