/*
 * Runs the master worker loop. Each pass polls the adapter under ioLock and times out whatever is
 * still Sent, then under the master lock steps the master machine and the slave request machines,
 * which fill slots of the external ring, then under ioLock again queues the master datagram, moves
 * ring requests into the queue within the byte limit and sends frames. ringWrite advances when a
 * slave machine takes a slot, ringRead when InjectExternal consumes one; one slot stays empty so
 * that a full ring differs from an empty one.
 */
#include "master/IoCycle.h"

#include "bus/BusSlave.h"
#include "bus/MasterMachine.h"
#include "master/BusMaster.h"
#include "master/DatagramQueue.h"
#include "master/Diagnostics.h"
#include "master/Frame.h"
#include "master/MasterModule.h"
#include "master/PacketDevice.h"
#include "platform/Clock.h"

namespace {

SlaveRequestMachine *MachineOfBusyLink(ListNode *node) {
  return RecordAt<SlaveRequestMachine>(node, offsetof(SlaveRequestMachine, busyLink));
}

// A datagram still on its way: the machine that owns it must not step yet.
bool Waiting(DatagramState s) {
  return s == DatagramState::Init || s == DatagramState::Queued || s == DatagramState::Sent;
}

void AdvanceRingWrite(BusMaster &master) { master.ringWrite = (master.ringWrite + 1) % kRingSize; }

} // namespace

PassEnd RunPass(BusMaster &master) {
  master.ioLock->Lock();
  ReceiveStep(master);
  master.ioLock->Unlock();

  if (master.masterLock->Lock() != platform::WaitResult::Success) return PassEnd::Stop;
  MasterMachine &machine = master.masterMachine;
  bool machineRan = false;
  const DatagramState fsmState = master.fsmDatagram.state;
  // The master machine steps only when its datagram is not in flight, that is, its last request
  // was answered, timed out or failed.
  if (fsmState != DatagramState::Queued && fsmState != DatagramState::Sent && machine.state) {
    machine.state(machine);
    machineRan = true;
  }
  RunSlaveMachines(master);
  const bool slaveWork = SlaveWorkPending(master);
  master.masterLock->Unlock();

  master.ioLock->Lock();
  // The datagram the machine just filled is queued right before the send step, so it leaves in
  // this same pass.
  if (machineRan) QueueDatagram(master, master.fsmDatagram);
  SendStep(master);
  master.ioLock->Unlock();

  // A transfer waits for its answers pass by pass: waiting out the idle time between
  // them would cost every exchange a millisecond. Only a master with nothing to do waits.
  if (!machine.idle || slaveWork) {
    platform::YieldThread();
    return PassEnd::AtOnce;
  }
  platform::Event *events[] = {master.wakeEvent.get(), master.workEvent.get()};
  // Ends at the stop event (index 0), at a queued request on workEvent, or after idleWaitMs.
  const platform::WaitAnyResult woken = platform::WaitAny(events, master.idleWaitMs);
  // A timeout or a failed wait counts as a full idle wait.
  if (woken.result != platform::WaitResult::Success) return PassEnd::Waited;
  return woken.index == 0 ? PassEnd::Stop : PassEnd::Woken;
}

bool SlaveWorkPending(const BusMaster &master) {
  if (master.busyFsmCount > 0) return true;
  for (uint32_t i = 0; i < master.slaveCount; ++i) {
    const SlaveRequestMachine &m = master.slaves[i].requestMachine;
    // A queued request counts only when the slave's machine sits in RequestReady; a machine in
    // mid-request is counted by busyFsmCount.
    if (m.state == RequestReady && !master.slaves[i].requestQueue.Empty()) return true;
  }
  return false;
}

void MasterThread(BusMaster &master) {
  master.maxQueueSize = kMaxQueueBytes;
  // Clears an earlier stop signal so that the first idle wait does not end the loop at once.
  master.wakeEvent->Clear();
  while (!master.stopFlag.load()) {
    if (RunPass(master) == PassEnd::Stop) break;
  }
  master.threadExitEvent->Set();
}

void ReceiveStep(BusMaster &master) {
  MasterDevice &device = master.device;
  // Any datagram still Sent after this poll times out, so a sent datagram has until the next
  // pass's receive step to be answered.
  device.lastPollTime = platform::TickCount();
  if (device.poll && device.packetDevice) device.poll(*device.packetDevice);

  for (ListNode *node = master.datagramQueue.next; node != &master.datagramQueue;) {
    Datagram *d = DatagramOfQueueLink(node);
    node = node->next;
    if (d->state != DatagramState::Sent) continue;
    // Unlinked on timeout so that its machine may queue it again; QueueDatagram then counts a
    // repeat.
    d->queueLink.Unlink();
    d->state = DatagramState::TimedOut;
    master.counters.datagramsTimedOut.Add();
    if (master.debugLevel > 0) {
      const uint32_t waitedUs = uint32_t(uint32_t(device.lastPollTime - d->sentTime) * 1000000u) / 1000u;
      DebugPrint("EtherCAT DEBUG : TIMED OUT datagram %lX, index %02X addr 0x%08X waited %u us.\n",
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(d)), unsigned(d->index), d->address, waitedUs);
    }
  }
}

void SendStep(BusMaster &master) {
  InjectExternal(master);
  MasterDevice &device = master.device;
  // With the link down, each Queued datagram fails at once instead of waiting, and the adapter is
  // still polled.
  if (device.linkUp) {
    BuildAndSendFrames(master, 0);
    return;
  }
  for (ListNode *node = master.datagramQueue.next; node != &master.datagramQueue;) {
    Datagram *d = DatagramOfQueueLink(node);
    node = node->next;
    if (d->state != DatagramState::Queued || d->deviceIndex != 0) continue;
    d->state = DatagramState::Error;
    d->queueLink.Unlink();
  }
  if (device.packetDevice) {
    device.lastPollTime = platform::TickCount();
    if (device.poll) device.poll(*device.packetDevice);
  }
}

void InjectExternal(BusMaster &master) {
  if (master.ringRead == master.ringWrite) return;
  // Bytes already Queued count against maxQueueSize. Example: 11000 bytes queued and a 300-byte
  // request give 11300 > 11250, so the request waits unless it has passed the wait limit.
  uint32_t queuedBytes = 0;
  for (ListNode *node = master.datagramQueue.next; node != &master.datagramQueue; node = node->next) {
    const Datagram *d = DatagramOfQueueLink(node);
    if (d->state == DatagramState::Queued) queuedBytes += d->dataSize;
  }
  const uint32_t waitLimit = Module().externalWaitLimitMs;
  while (master.ringRead != master.ringWrite) {
    Datagram &d = master.externalRing[master.ringRead];
    // A slot not in Init is passed over with its state left as it is.
    if (d.state != DatagramState::Init) {
      // not a new request
    } else if (queuedBytes + d.dataSize <= master.maxQueueSize) {
      d.sentTime = 0;
      QueueDatagram(master, d);
      queuedBytes += d.dataSize;
    } else if (d.dataSize > master.maxQueueSize) {
      d.state = DatagramState::Error;
    } else if (uint32_t(platform::TickCount() - d.sentTime) <= waitLimit) {
      // Stops at this slot to keep ring order: later requests wait behind it.
      return; // does not fit in this pass: try again in the next one
    } else {
      d.state = DatagramState::Error;
    }
    master.ringRead = (master.ringRead + 1) % kRingSize;
  }
}

Datagram *RingFreeSlot(BusMaster &master) {
  // Full when advancing the write position would reach the read position: at most 31 of the 32
  // slots are in use.
  if ((master.ringWrite + 1) % kRingSize == master.ringRead) return nullptr;
  return &master.externalRing[master.ringWrite];
}

void RunSlaveMachines(BusMaster &master) {
  // 1. Busy machines, in list order.
  for (ListNode *node = master.busyFsmList.next; node != &master.busyFsmList;) {
    SlaveRequestMachine &m = *MachineOfBusyLink(node);
    node = node->next;
    if (!m.datagram) {
      m.busyLink.Unlink();
      --master.busyFsmCount;
      return;
    }
    if (Waiting(m.datagram->state)) return; // the machines behind it wait too
    // Each step needs a free ring slot; without one this machine waits for a later pass while the
    // next ones are tried.
    Datagram *slot = RingFreeSlot(master);
    if (!slot) continue;
    m.state(m, *slot);
    if (RequestMachineAtRest(m)) {
      m.datagram = nullptr;
      m.busyLink.Unlink();
      --master.busyFsmCount;
    } else {
      m.datagram = slot;
      AdvanceRingWrite(master);
    }
  }

  // 2. Machines that are ready for work, in rotation.
  if (master.slaveCount == 0) return;
  // Starts at the first slave, then resumes where the previous pass stopped, so the slaves take
  // turns.
  if (!master.nextFsmSlave) master.nextFsmSlave = &master.slaves[0];
  // Visits each slave at most once per pass and stops when 16 machines are busy.
  for (uint32_t visited = 0; visited < master.slaveCount && master.busyFsmCount < kMaxBusyMachines; ++visited) {
    BusSlave &slave = *master.nextFsmSlave;
    SlaveRequestMachine &m = slave.requestMachine;
    if (m.state == RequestReady && !m.busyLink.Linked()) {
      if (Datagram *slot = RingFreeSlot(master)) {
        m.state(m, *slot);
        if (!RequestMachineAtRest(m)) {
          m.datagram = slot;
          AdvanceRingWrite(master);
          master.busyFsmList.PushBack(m.busyLink);
          ++master.busyFsmCount;
        }
      }
    }
    BusSlave *next = master.nextFsmSlave + 1;
    // Wraps from the last slave to the first.
    master.nextFsmSlave = next == master.slaves + master.slaveCount ? master.slaves : next;
  }
}
