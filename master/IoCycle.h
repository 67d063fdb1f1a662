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
// One pass of the worker loop; false when the thread is to end.
bool RunPass(BusMaster &master);
