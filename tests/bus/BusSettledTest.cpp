// When the bus counts as brought up: what quarnctl and the window wait for before their
// first request, so that no request meets a slave on its way back through INIT.
#include <gtest/gtest.h>

#include "bus/AlState.h"
#include "bus/BusSettled.h"
#include "bus/BusSlave.h"
#include "master/BusMaster.h"

namespace {

// One slave's setup for a case: its AL state, with the reconfigure and error flags clear unless
// the case sets them.
struct SlaveSetting {
  uint32_t current;
  uint32_t reconfigure = 0;
  uint32_t errorFlag = 0;
};

// Each case builds a fresh master over its own slaves and checks BusSettled, so no case sees state
// left by an earlier one.
TEST(BusSettled, OnlyWhenNothingRunsAndEverySlaveIsInItsStateOrGivenUp) {
  constexpr SlaveSetting kInPreop{AlState::PreOp};
  constexpr SlaveSetting kInInit{AlState::Init};
  const struct {
    const char *name;
    uint32_t scanBusy, configBusy;
    std::vector<SlaveSetting> slaves;
    bool settled;
  } cases[] = {
      {"every slave in its requested state", 0, 0, {kInPreop, kInPreop}, true},
      {"a scan running", 1, 0, {kInPreop, kInPreop}, false},
      {"a configuration running", 0, 1, {kInPreop, kInPreop}, false},
      {"both running", 1, 1, {kInPreop, kInPreop}, false},
      {"no slave", 0, 0, {}, false},
      {"the first slave still in INIT", 0, 0, {kInInit, kInPreop}, false},
      {"the last slave still in INIT", 0, 0, {kInPreop, kInInit}, false},
      {"in its state but to be configured again", 0, 0, {kInPreop, {AlState::PreOp, 1}}, false},
      {"given up on in INIT (its error flag)", 0, 0, {kInPreop, {AlState::Init, 0, 1}}, true},
      {"the error indication is no other state", 0, 0, {{AlState::PreOp | AlState::Error}}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BusMaster master;
    std::vector<BusSlave> slaves(c.slaves.size());
    for (size_t i = 0; i < slaves.size(); ++i) {
      InitSlave(slaves[i], 0, &master, uint16_t(i), uint16_t(i + 1));
      // These are set after InitSlave, so BusSettled sees the case's values and not what InitSlave
      // leaves.
      slaves[i].currentState = c.slaves[i].current;
      slaves[i].reconfigure = c.slaves[i].reconfigure;
      slaves[i].errorFlag = c.slaves[i].errorFlag;
    }
    master.slaves = slaves.data();
    master.slaveCount = uint32_t(slaves.size());
    master.scanBusy = c.scanBusy;
    master.configBusy = c.configBusy;
    // For example, "no slave" has nothing busy and a slave count of 0, yet it expects false.
    EXPECT_EQ(BusSettled(master), c.settled);
    // The master only borrows the vector's storage, so it is unhooked before the vector is freed
    // at the end of this iteration.
    master.slaves = nullptr;
    master.slaveCount = 0;
  }
}

} // namespace
