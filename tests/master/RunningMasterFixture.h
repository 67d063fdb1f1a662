// The master with its worker thread running against CoE slaves on a simulated segment
// in the process: the scan finds the slaves and the test talks to them through the
// blocking request calls, as a window or a command-line tool does.
#pragma once
#include <memory>
#include <vector>

#include "bus/BusSettled.h"
#include "master/RequestInterface.h"
#include "platform/Clock.h"
#include "sim/SimSlave.h"
#include "tests/master/MasterFixture.h"

class RunningMasterFixture : public MasterFixture {
protected:
  RunningMasterFixture() : MasterFixture(0) {}

  // Plugs the slaves from position 0 on, starts the worker and waits until the scan has
  // found them all and the configuration after it has brought them to PREOP.
  void StartWith(std::vector<std::unique_ptr<sim::SimSlave>> slaves) {
    const auto count = uint32_t(slaves.size());
    for (uint32_t p = 0; p < count; ++p) segment.Plug(p, std::move(slaves[p]));
    ASSERT_EQ(AttachDeviceToMaster(*device), 0);
    bool settled = false;
    for (int i = 0; i < 5000 && !settled; ++i) {
      settled = Locked([&] { return master->slaveCount == count && BusSettled(*master); });
      if (!settled) platform::SleepMs(1);
    }
    ASSERT_TRUE(settled) << "the slaves were not brought to PREOP";
  }
  void StartWith(std::unique_ptr<sim::SimSlave> slave) {
    std::vector<std::unique_ptr<sim::SimSlave>> slaves;
    slaves.push_back(std::move(slave));
    StartWith(std::move(slaves));
  }
};
