// The rules every bus machine on the master's datagram follows: a state that sends sets
// the retries to 3; a timed-out datagram is sent again while retries remain, so it goes
// out at most 4 times; "answered" (master/Datagram.h) means received with working
// counter 1.
#pragma once
#include <cstdint>

#include "master/Datagram.h"

// True when the datagram timed out and may go out again: the state then returns
// without any change and the owner sends the same datagram once more.
inline bool RepeatTimedOut(const Datagram &d, int32_t &retries) {
  if (d.state != DatagramState::TimedOut) return false;
  return retries-- != 0;
}
