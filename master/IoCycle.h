// The master worker thread's I/O cycle: each pass receives the answers of the previous
// pass, times out what was not answered, steps the master machine and the busy slave
// request machines, and sends everything they queued.
#pragma once

struct BusMaster;
struct Datagram;

void MasterThread(BusMaster &master);
void ReceiveStep(BusMaster &master);
void SendStep(BusMaster &master);
void InjectExternal(BusMaster &master);
void RunSlaveMachines(BusMaster &master);
// The free ring datagram at the write position, or null when the ring is full.
Datagram *RingFreeSlot(BusMaster &master);
// How a pass of the worker loop ended.
enum class PassEnd {
  Stop,    // the thread is to end (stop signalled, or the master lock failed)
  AtOnce,  // work is under way or waiting: the next pass starts after yielding
  Woken,   // idle, and a queued request ended the wait early
  Waited,  // idle: the whole idle wait went by
};
PassEnd RunPass(BusMaster &master);
// Whether the slave machines have work for the next pass: a busy machine, or a request
// queued for a slave whose machine can take it. Under the master lock.
bool SlaveWorkPending(const BusMaster &master);
