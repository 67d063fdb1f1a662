// The master at work on the adapter named with --adapter, for the length of one
// command: opens the capture, starts the master's worker thread, waits until the first
// bus scan (with SII and, for CoE slaves, PDO reading) and the configuration of every
// slave have ended, reserves the master, and undoes all of it when it goes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/quarnctl/GlobalOptions.h"
#include "platform/Mutex.h"

struct BusMaster;
struct BusSlave;

// The outcome of one SDO transfer.
struct Transfer {
  int result = 0;          // 0 or the request call's negative error number
  uint32_t abortCode = 0;  // the slave's abort code, 0 when it sent none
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
  // Throws a usage failure when no slave is at `position`.
  void RequireSlave(uint32_t position);

  // Runs `read` on the slave's record under the master lock (never across a transfer);
  // throws Failure when the slave has gone meanwhile.
  template <class Read> auto WithSlave(uint32_t position, Read read) {
    platform::MutexGuard guard(MasterLock());
    return read(SlaveAt(position));
  }

  Transfer Upload(uint32_t position, uint16_t index, uint8_t subindex, uint32_t capacity);
  Transfer Download(uint32_t position, uint16_t index, uint8_t subindex, const std::vector<uint8_t> &bytes);

private:
  void WaitUntilSettled(uint32_t timeoutMs);
  platform::Mutex &MasterLock();
  const BusSlave &SlaveAt(uint32_t position); // under the master lock

  std::string adapterName_;
  BusMaster *master_ = nullptr;
  bool reserved_ = false;
};
