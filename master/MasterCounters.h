// What the master counts while it works, for diagnosing a bus: frames, lost datagrams,
// frames it could not use and losses of the bus. Each counter has one writer, the
// worker thread; other threads read a snapshot at any time, so a counter is an atomic
// that is only ever loaded and stored with relaxed order (no locked instruction on the
// I/O path).
#pragma once
#include <atomic>
#include <cstdint>

class RelaxedCounter {
public:
  // Only the worker thread calls this.
  void Add(uint64_t n = 1) { value_.store(value_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
  uint64_t Load() const { return value_.load(std::memory_order_relaxed); }
  void Reset() { value_.store(0, std::memory_order_relaxed); }

private:
  std::atomic<uint64_t> value_{0};
};

struct MasterCounters {
  RelaxedCounter framesSent;
  RelaxedCounter framesReceived;   // EtherCAT frames that came in
  RelaxedCounter datagramsTimedOut; // lost: no answer came back in time
  RelaxedCounter framesForeign;    // not EtherCAT, too short, or the master's own transmission
  RelaxedCounter framesUnmatched;  // EtherCAT frames that answered no waiting datagram
  RelaxedCounter linkLosses;       // the bus stopped answering the master's broadcast
  // What the master did about lost frames.
  RelaxedCounter datagramsRepeated;       // a lost datagram sent again (a new index, the same command)
  RelaxedCounter busReadsLost;            // lost broadcast status reads (the bus watch's own)
  RelaxedCounter mailboxRepeatsByCounter; // mailbox writes sent again with their counter after a lost answer
  RelaxedCounter repeatRequestsSent;      // lost reads of a read mailbox asked back from the slave
  RelaxedCounter repeatRequestsAcknowledged; // ... and the slave said it put the reply back
};

// A plain copy, for showing and subtracting.
struct MasterCountersSnapshot {
  uint64_t framesSent = 0;
  uint64_t framesReceived = 0;
  uint64_t datagramsTimedOut = 0;
  uint64_t framesForeign = 0;
  uint64_t framesUnmatched = 0;
  uint64_t linkLosses = 0;
  uint64_t datagramsRepeated = 0;
  uint64_t busReadsLost = 0;
  uint64_t mailboxRepeatsByCounter = 0;
  uint64_t repeatRequestsSent = 0;
  uint64_t repeatRequestsAcknowledged = 0;
};

inline MasterCountersSnapshot Snapshot(const MasterCounters &c) {
  return {c.framesSent.Load(),        c.framesReceived.Load(),          c.datagramsTimedOut.Load(),
          c.framesForeign.Load(),     c.framesUnmatched.Load(),         c.linkLosses.Load(),
          c.datagramsRepeated.Load(), c.busReadsLost.Load(),            c.mailboxRepeatsByCounter.Load(),
          c.repeatRequestsSent.Load(), c.repeatRequestsAcknowledged.Load()};
}
