// Program-wide master state: the one master slot, the module lock that guards its
// reservation, the MAC table, the debug level and the external datagram wait limit.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "master/BusMaster.h"
#include "platform/Mutex.h"
#include "platform/NetAdapter.h"

struct MasterModule {
  BusMaster *master = nullptr; // the single master slot; null until set up
  std::optional<BusMaster> storage;
  std::unique_ptr<platform::Mutex> moduleLock;
  platform::MacAddress mainMac{};
  platform::MacAddress backupMac{}; // never configured: stays all-zero
  uint32_t debugLevel = 0;
  uint32_t externalWaitLimitMs = 10;
  // Keeps a window thread's messages flowing while it waits for the worker thread to
  // end; returns false to give up waiting. Installed by the GUI; none in the core.
  std::function<bool()> messagePump;
};

MasterModule &Module();
