/*
 * Links the slaves' ports after a scan and derives the propagation delay to each slave with
 * distributed clocks. ComputeTopology must run first, because a port counts as active only when
 * its linkedSlave was set by the walk. ComputePropagationDelays then turns the ports' receive
 * times into per-link delays and sums them along the frame's path from master.dcRefSlave.
 */
#include "bus/Topology.h"

#include "bus/BusSlave.h"
#include "master/BusMaster.h"

namespace {

bool Active(const BusSlave &s, uint8_t port) { return s.ports[port].linkedSlave != nullptr; }

// Each open downstream port, in the order 3, 1, 2, takes the next slave index and is walked before
// the following port is tried. The walk returns false once the index passes slaveCount.
bool Walk(BusMaster &master, uint32_t &index, BusSlave *upstream) {
  BusSlave &slave = master.slaves[index];
  slave.ports[0].linkedSlave = upstream;
  for (const uint8_t port : kDownstreamPorts) {
    if (slave.ports[port].loopClosed) continue;
    if (++index >= master.slaveCount) return false;
    slave.ports[port].linkedSlave = &master.slaves[index];
    if (!Walk(master, index, &slave)) return false;
  }
  return true;
}

// S itself when it has distributed clocks, else the first such slave behind its active
// downstream ports, depth first.
BusSlave *NextDcSlave(BusSlave *s) {
  if (!s) return nullptr;
  if (s->dcSupported) return s;
  for (const uint8_t port : kDownstreamPorts)
    if (Active(*s, port))
      if (BusSlave *found = NextDcSlave(s->ports[port].linkedSlave)) return found;
  return nullptr;
}

// The nearest port before `port` (by the previous-port table) that is active or is port 0.
uint8_t PortBefore(const BusSlave &s, uint8_t port) {
  uint8_t q = kPreviousPort[port];
  while (q != 0 && !Active(s, q)) q = kPreviousPort[q];
  return q;
}

// Unsigned subtraction wraps modulo 2^32, so a timer that wrapped between two ports still gives
// the right difference.
uint32_t DownstreamTime(const BusSlave &s) {
  uint32_t sum = 0;
  for (const uint8_t port : kDownstreamPorts)
    if (Active(s, port)) sum += s.ports[port].receiveTime - s.ports[PortBefore(s, port)].receiveTime;
  return sum;
}

// Example: reference R has DC slave A behind port 3 (delay 100) and B behind port 1 (delay 50). R
// gets 0 and A gets 100; the return through A's port 0 makes 200, and B gets 250.
void WalkDelays(BusSlave &s, uint32_t &delay) {
  s.propagationDelay = delay;
  for (const uint8_t port : kDownstreamPorts) {
    if (!Active(s, port)) continue;
    BusSlave *next = NextDcSlave(s.ports[port].linkedSlave);
    if (!next) continue;
    delay += s.ports[port].portDelay;
    WalkDelays(*next, delay);
  }
  delay += s.ports[0].portDelay;
}

} // namespace

BusSlave *ChooseReferenceClock(BusMaster &master) {
  for (uint32_t i = 0; i < master.slaveCount; ++i)
    if (master.slaves[i].dcSupported && master.slaves[i].systemTimeReadable) return &master.slaves[i];
  return nullptr;
}

bool ComputeTopology(BusMaster &master) {
  if (master.slaveCount == 0) return true;
  uint32_t index = 0;
  return Walk(master, index, nullptr);
}

void ComputePropagationDelays(BusMaster &master) {
  for (uint32_t i = 0; i < master.slaveCount; ++i) {
    BusSlave &s = master.slaves[i];
    if (!s.dcSupported) continue;
    for (const uint8_t port : kDownstreamPorts) {
      if (!Active(s, port)) continue;
      BusSlave *next = NextDcSlave(s.ports[port].linkedSlave);
      if (!next) continue;
      const uint8_t before = PortBefore(s, port);
      // Example: a receive time of 100 at the port before, 500 at this port and 200 spent behind
      // next give (500-100-200)>>1 = 100 for each direction of the link.
      const uint32_t delay = (s.ports[port].receiveTime - s.ports[before].receiveTime - DownstreamTime(*next)) >> 1;
      s.ports[port].portDelay = delay;
      next->ports[0].portDelay = delay;
    }
  }
  if (master.dcRefSlave) {
    uint32_t delay = 0;
    WalkDelays(*master.dcRefSlave, delay);
  }
}
