// The test tool's master on a simulated adapter with a simulated Quarn card inside the
// process, built the way the main window builds it, with the state the window workers
// read. No window: the workers' side of the tool on its own.
#pragma once
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/CKDXThread.h"
#include "app/MainWindowShared.h"
#include "app/MasterConnection.h"
#include "app/SimulatedBus.h"
#include "bus/BusSettled.h"
#include "master/BusMaster.h"
#include "master/RequestInterface.h"
#include "platform/Clock.h"

// Waits up to `limitMs` for `condition`.
inline bool Eventually(const std::function<bool()> &condition, uint32_t limitMs = 5000) {
  const uint32_t start = platform::TickCount();
  while (!condition()) {
    if (platform::TickCount() - start > limitMs) return false;
    platform::SleepMs(2);
  }
  return true;
}

class SimulatedCardFixture : public ::testing::Test {
protected:
  // Builds the bus with the card of `config` (or, with `plug`, with what plug puts on
  // the segment instead; or `cards` such cards with `faults`) and waits until the
  // master has brought it up.
  void Start(const sim::QuarnCardConfig &config = {},
             const std::function<void(sim::Segment &)> &plug = {}, size_t cards = 1,
             const sim::RackFaults &faults = {}) {
    bus = std::make_unique<SimulatedBus>(config, cards, faults);
    if (plug) plug(bus->Segment());
    connection = std::make_unique<MasterConnection>(bus.get());
    connection->ListAdapters();
    const ConnectOutcome outcome = connection->Connect(connection->SimulatedIndex());
    ASSERT_NE(outcome.master, nullptr);
    window.master = outcome.master;
    ASSERT_TRUE(Eventually([&] {
      platform::MutexGuard guard(*outcome.master->masterLock);
      return BusSettled(*outcome.master);
    })) << "the simulated bus did not come up";
  }

  void TearDown() override {
    StopWorker(worker);
    window.master = nullptr;
    connection.reset();
  }

  BusMaster &Master() { return *window.master.load(); }

  int Write16(uint16_t index, uint16_t value) {
    uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    uint32_t abortCode = 0;
    return SdoDownload(Master(), 0, index, 0, bytes, 2, abortCode);
  }

  std::unique_ptr<SimulatedBus> bus;
  std::unique_ptr<MasterConnection> connection;
  MainWindowShared window;
  CKDXThread worker;
};
