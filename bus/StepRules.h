// The rules every bus machine on the master's datagram follows: a state that sends sets
// the retries to kDatagramRetries; a timed-out datagram is sent again (a new index, the
// same command and data) while retries remain; "answered" (master/Datagram.h) means
// received with working counter 1.
#pragma once
#include <cstdint>

#include "master/Datagram.h"

// Repeats of a lost datagram before its machine counts a failure: it goes out at most
// ten times. A line that loses 5 % of the frames each way loses about one round trip in
// ten (1 - 0.95^2 = 0.0975); all ten sends of one datagram are then lost with a chance of
// 0.0975^10 = 8e-11, so a day of continuous transfers (some 10^9 datagrams at the
// fastest) sees about one such failure, and a real line (well under 0.1 % loss) none.
// Four sends, as before, failed one datagram in 10^4 at that loss: every few transfers.
// A slave that is really gone costs ten passes instead of four before it is given up.
inline constexpr int32_t kDatagramRetries = 9;

// True when the datagram timed out and may go out again: the state then returns
// without any change and the owner sends the same datagram once more.
inline bool RepeatTimedOut(const Datagram &d, int32_t &retries) {
  if (d.state != DatagramState::TimedOut) return false;
  return retries-- != 0;
}
