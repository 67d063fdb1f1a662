// The links between the slaves' ports and the propagation delays worked out after a scan.
#include <gtest/gtest.h>

#include "bus/BusSlave.h"
#include "bus/Topology.h"
#include "master/BusMaster.h"

namespace {

class Topology : public ::testing::Test {
protected:
  void Make(uint32_t count) {
    master.slaves = new BusSlave[count];
    master.slaveCount = count;
    for (uint32_t i = 0; i < count; ++i) InitSlave(master.slaves[i], 0, &master, uint16_t(i), uint16_t(i + 1));
  }
  void TearDown() override { delete[] master.slaves; }
  // Ports whose loop is closed (nothing behind them).
  void Closed(uint32_t slave, std::initializer_list<int> ports) {
    for (int p : ports) master.slaves[slave].ports[p].loopClosed = 1;
  }
  BusMaster master;
};

TEST_F(Topology, TwoSlavesInALineWithDistributedClocks) {
  Make(2);
  Closed(0, {2, 3});
  Closed(1, {1, 2, 3});
  BusSlave &first = master.slaves[0], &second = master.slaves[1];
  for (BusSlave *s : {&first, &second}) {
    s->dcSupported = 1;
    s->systemTimeReadable = 1;
  }
  first.ports[0].receiveTime = 1000;
  first.ports[1].receiveTime = 1600; // the frame back from the second slave
  second.ports[0].receiveTime = 1100;

  ASSERT_TRUE(ComputeTopology(master));
  EXPECT_EQ(first.ports[0].linkedSlave, nullptr);
  EXPECT_EQ(first.ports[1].linkedSlave, &second);
  EXPECT_EQ(second.ports[0].linkedSlave, &first);

  master.dcRefSlave = ChooseReferenceClock(master);
  EXPECT_EQ(master.dcRefSlave, &first);
  ComputePropagationDelays(master);
  EXPECT_EQ(first.ports[1].portDelay, 300u);
  EXPECT_EQ(second.ports[0].portDelay, 300u);
  EXPECT_EQ(first.propagationDelay, 0u);
  EXPECT_EQ(second.propagationDelay, first.ports[1].portDelay);
}

TEST_F(Topology, ReferenceClockNeedsAReadableSystemTime) {
  Make(3);
  master.slaves[0].dcSupported = 1; // system time not readable
  master.slaves[1].dcSupported = 0;
  master.slaves[2].dcSupported = 1;
  master.slaves[2].systemTimeReadable = 1;
  EXPECT_EQ(ChooseReferenceClock(master), &master.slaves[2]);
}

TEST_F(Topology, MoreOpenPortsThanSlavesStopsTheWalkKeepingEarlierLinks) {
  Make(2);
  Closed(0, {2, 3});
  // The last slave reports ports 1, 2 and 3 open: there is nobody behind them.
  EXPECT_FALSE(ComputeTopology(master));
  EXPECT_EQ(master.slaves[0].ports[1].linkedSlave, &master.slaves[1]);
  EXPECT_EQ(master.slaves[1].ports[0].linkedSlave, &master.slaves[0]);
}

} // namespace
