/*
 * Sends a broadcast read of the AL status register through the link layer alone, polls the device
 * itself until the answer comes back or the wait ends, and names the SAFEOP and OP bits of the
 * combined state.
 */
#include "cli/quarnctl/BusProbe.h"

#include "master/BusMaster.h"
#include "master/Datagram.h"
#include "master/DatagramQueue.h"
#include "master/Frame.h"
#include "master/PacketDevice.h"
#include "platform/Clock.h"

namespace {

constexpr uint16_t kAlStatus = 0x0130;

} // namespace

BusProbe ProbeBus(BusMaster &master, PacketDevice &device, unsigned tries, uint32_t waitMs) {
  BusProbe probe;
  // Stops at the first attempt that comes back; a datagram that cannot be prepared ends the probe
  // unanswered.
  for (unsigned attempt = 0; attempt < tries && !probe.answered; ++attempt) {
    Datagram d;
    if (PrepareBrd(d, kAlStatus, 2) != 0) break;
    ZeroData(d);
    QueueDatagram(master, d);
    BuildAndSendFrames(master, 0);
    const uint32_t start = platform::TickCount();
    while (d.state == DatagramState::Sent && platform::TickCount() - start < waitMs) {
      master.device.lastPollTime = platform::TickCount();
      PollDevice(device);
    }
    // The datagram lives here: it must not stay in the master's queue.
    if (d.queueLink.Linked()) d.queueLink.Unlink();
    if (d.state == DatagramState::Received) {
      probe.answered = true;
      probe.slaves = d.workingCounter;
      probe.states = d.Bytes()[0];
    }
  }
  return probe;
}

const char *RunningStatesText(uint8_t states) {
  // For example 0x0C gives "SAFEOP and OP", 0x08 "OP" and 0x02 "no running state".
  const bool safeop = states & 0x04, op = states & 0x08;
  return safeop && op ? "SAFEOP and OP" : op ? "OP" : safeop ? "SAFEOP" : "no running state";
}
