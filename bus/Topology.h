// What the master works out after a scan: the reference clock, the links between the
// slaves' ports, and the propagation delays of the slaves with distributed clocks.
#pragma once
#include <cstdint>

struct BusMaster;
struct BusSlave;

// Ports in the order a frame visits them: 0 -> 3 -> 1 -> 2 -> 0.
inline constexpr uint8_t kNextPort[4] = {3, 2, 0, 1};
inline constexpr uint8_t kPreviousPort[4] = {2, 3, 1, 0};
inline constexpr uint8_t kDownstreamPorts[3] = {3, 1, 2};

// The first slave in bus order with distributed clocks and a readable system time.
BusSlave *ChooseReferenceClock(BusMaster &master);
// Links each slave's ports to its neighbours, walking from slave 0; false when the walk
// ran out of slaves (the links made so far stay).
bool ComputeTopology(BusMaster &master);
void ComputePropagationDelays(BusMaster &master);
