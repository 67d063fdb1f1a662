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

// A slave U in front of a junction J with two branches, each a single slave: A behind J's
// port 3, B behind the junction's second branch port. The frame reaches B only after it
// has been to A and back, so B's delay includes A's return leg.
TEST_F(Topology, DelaysBehindAJunctionCountTheFirstBranchThereAndBack) {
  struct Case {
    const char *name;
    int secondBranch; // J's port that leads to B
  } cases[] = {
      {"second branch on port 1", 1},
      {"second branch on port 2, port 1 closed in between", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Make(4);
    BusSlave &u = master.slaves[0], &j = master.slaves[1], &a = master.slaves[2], &b = master.slaves[3];
    Closed(0, {2, 3});
    Closed(1, {c.secondBranch == 1 ? 2 : 1});
    Closed(2, {1, 2, 3});
    Closed(3, {1, 2, 3});
    for (BusSlave *s : {&u, &j, &a, &b}) {
      s->dcSupported = 1;
      s->systemTimeReadable = 1;
    }
    u.ports[0].receiveTime = 900;
    u.ports[1].receiveTime = 1800; // back from J with both branches behind it
    j.ports[0].receiveTime = 1000;
    j.ports[3].receiveTime = 1300; // back from A
    j.ports[1].receiveTime = 1650; // a closed port 1 still latches a time: it must not count
    j.ports[c.secondBranch].receiveTime = 1700; // back from B

    ASSERT_TRUE(ComputeTopology(master));
    EXPECT_EQ(j.ports[3].linkedSlave, &a);
    EXPECT_EQ(j.ports[c.secondBranch].linkedSlave, &b);
    EXPECT_EQ(b.ports[0].linkedSlave, &j);

    master.dcRefSlave = ChooseReferenceClock(master);
    ComputePropagationDelays(master);
    EXPECT_EQ(u.ports[1].portDelay, 100u) << "(1800 - 900 - J's 700 downstream) / 2";
    EXPECT_EQ(j.ports[3].portDelay, 150u);
    EXPECT_EQ(j.ports[c.secondBranch].portDelay, 200u) << "measured from port 3, the port before it";
    const uint32_t expected[] = {0, 100, 250, 600}; // B: 100 + 150 to A + 150 back + 200
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(master.slaves[i].propagationDelay, expected[i]) << "slave " << i;
    delete[] master.slaves;
    master.slaves = nullptr;
  }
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
