// The master with its worker thread running against one CoE slave on a simulated
// segment in the process: the scan finds the slave and the test talks to it through the
// blocking request calls, as a window or a command-line tool does.
#pragma once
#include <memory>

#include "bus/AlState.h"
#include "master/RequestInterface.h"
#include "platform/Clock.h"
#include "sim/SimSlave.h"
#include "tests/master/MasterFixture.h"

class RunningMasterFixture : public MasterFixture {
protected:
  RunningMasterFixture() : MasterFixture(0) {}

  // Plugs `slave` at position 0, starts the worker and waits until an SDO upload of
  // 0x1000 (device type) answers: the scan is over and the request machine armed.
  void StartWith(std::unique_ptr<sim::SimSlave> slave) {
    segment.Plug(0, std::move(slave));
    ASSERT_EQ(AttachDeviceToMaster(*device), 0);
    SlaveInfo info;
    for (int i = 0; i < 5000; ++i) {
      if (GetSlaveInfo(*master, 0, info) == 0 && info.currentState == AlState::PreOp) {
        uint32_t abort = 0, count = 0;
        uint8_t probe[4];
        if (SdoUpload(*master, 0, 0x1000, 0, probe, 4, count, abort) == 0) return;
      }
      platform::SleepMs(1);
    }
    FAIL() << "the slave was not found in PREOP";
  }
};
