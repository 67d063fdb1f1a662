// The master with its worker thread running against one CoE slave on a simulated
// segment in the process: the scan finds the slave and the test talks to it through the
// blocking request calls, as a window or a command-line tool does.
#pragma once
#include <memory>
#include <vector>

#include "bus/AlState.h"
#include "master/RequestInterface.h"
#include "platform/Clock.h"
#include "sim/SimSlave.h"
#include "tests/master/MasterFixture.h"

class RunningMasterFixture : public MasterFixture {
protected:
  RunningMasterFixture() : MasterFixture(0) {}

  // Plugs the slaves from position 0 on, starts the worker and waits until each
  // answers an SDO upload of 0x1000 (device type): the scan is over and the request
  // machines are armed.
  void StartWith(std::vector<std::unique_ptr<sim::SimSlave>> slaves) {
    const auto count = uint16_t(slaves.size());
    for (uint16_t p = 0; p < count; ++p) segment.Plug(p, std::move(slaves[p]));
    ASSERT_EQ(AttachDeviceToMaster(*device), 0);
    for (uint16_t p = 0; p < count; ++p) ASSERT_TRUE(WaitUntilServed(p)) << "slave " << p << " not found in PREOP";
  }
  void StartWith(std::unique_ptr<sim::SimSlave> slave) {
    std::vector<std::unique_ptr<sim::SimSlave>> slaves;
    slaves.push_back(std::move(slave));
    StartWith(std::move(slaves));
  }

private:
  bool WaitUntilServed(uint16_t position) {
    SlaveInfo info;
    for (int i = 0; i < 5000; ++i) {
      if (GetSlaveInfo(*master, position, info) == 0 && info.currentState == AlState::PreOp) {
        uint32_t abort = 0, count = 0;
        uint8_t probe[4];
        if (SdoUpload(*master, position, 0x1000, 0, probe, 4, count, abort) == 0) return true;
      }
      platform::SleepMs(1);
    }
    return false;
  }
};
