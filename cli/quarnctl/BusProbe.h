// One look at the bus through the link layer alone, before the master's worker starts:
// a broadcast read of the AL status register, which every slave answers with its state.
// Nothing on the bus changes through it.
#pragma once
#include <cstdint>

struct BusMaster;
struct PacketDevice;

struct BusProbe {
  bool answered = false;  // the frame came back
  uint16_t slaves = 0;    // the working counter: how many slaves read their status
  uint8_t states = 0;     // the states of all slaves ORed (bit 2 SAFEOP, bit 3 OP)
  bool Running() const { return answered && (states & 0x0C) != 0; }
};

// Sends the broadcast up to `tries` times, each waiting up to `waitMs` for the answer.
// The device must be bound to the master and the worker thread not yet started.
BusProbe ProbeBus(BusMaster &master, PacketDevice &device, unsigned tries = 3, uint32_t waitMs = 50);

// "SAFEOP and OP" for the running states in `states`.
const char *RunningStatesText(uint8_t states);
