// The master's queue of datagrams waiting to be sent or answered.
#pragma once

struct BusMaster;
struct Datagram;

// Puts the datagram into the queue as Queued: a datagram already in the queue keeps its
// place. One too large for any frame can never be sent and would hold up the queue: it
// ends in Error instead. A datagram queued again straight from TimedOut counts as a
// repeat of a lost one.
void QueueDatagram(BusMaster &master, Datagram &datagram);
