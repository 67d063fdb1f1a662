#include "master/DatagramQueue.h"

#include "master/BusMaster.h"
#include "master/Datagram.h"

void QueueDatagram(BusMaster &master, Datagram &datagram) {
  if (datagram.dataSize > kMaxDatagramData) {
    if (datagram.queueLink.Linked()) datagram.queueLink.Unlink();
    datagram.state = DatagramState::Error;
    return;
  }
  // Queued again as it timed out, untouched: the machine repeats a lost datagram.
  if (datagram.state == DatagramState::TimedOut) master.counters.datagramsRepeated.Add();
  datagram.state = DatagramState::Queued;
  if (!datagram.queueLink.Linked()) master.datagramQueue.PushBack(datagram.queueLink);
}
