#include "bus/BusSlave.h"

#include "mailbox/MailboxMachine.h"

#include "master/BusMaster.h"
#include "master/SdoRequest.h"

namespace {

// Empties a container and gives its storage back.
template <typename Container> void Release(Container &c) { Container().swap(c); }

void SignalRequestEvent(BusSlave &slave) {
  if (slave.master && slave.master->requestEvent) slave.master->requestEvent->Set();
}

} // namespace

void InitSlave(BusSlave &slave, uint32_t deviceIndex, BusMaster *master, uint16_t ringPosition,
               uint16_t stationAddress) {
  slave.master = master;
  slave.deviceIndex = deviceIndex;
  slave.ringPosition = ringPosition;
  slave.stationAddress = stationAddress;
  slave.stationAlias = 0;
  for (SlavePort &port : slave.ports) port = SlavePort{};
  slave.requestedState = AlState::PreOp;
  slave.currentState = AlState::Unknown;
  slave.errorFlag = 0;
  slave.errorNotedAt = 0;
  slave.errorNoted = 0;
  slave.scanFailed = 0;
  slave.scanErrorKept = 0;
  slave.reconfigure = 0;
  slave.writeMailboxOffset = slave.writeMailboxSize = 0;
  slave.readMailboxOffset = slave.readMailboxSize = 0;
  slave.escType = slave.escRevision = 0;
  slave.escBuild = 0;
  slave.fmmusSupported = slave.syncManagersSupported = 0;
  slave.fmmuByteOriented = slave.dcSupported = 0;
  slave.dcTime64 = 0;
  slave.systemTimeReadable = 0;
  slave.propagationDelay = 0;
  slave.eepromImage.clear();
  slave.eepromWords = 0;
  slave.alStatusCode = 0;
  slave.mailboxReplyPending = 0;
  slave.mailboxCounter = 0xFF;
  slave.sii = SiiData{};
  slave.counters = SlaveCounters{};
  slave.sdoDictionary.clear();
  slave.requestQueue.Reset();

  SlaveRequestMachine &machine = slave.requestMachine;
  machine.slave = &slave;
  machine.busyLink.Reset();
  machine.state = RequestEnd;
  machine.datagram = nullptr;
  machine.currentRequest = nullptr;
}

void ClearSlave(BusSlave &slave) {
  // Queued requests first: their callers may be waiting already.
  while (slave.requestQueue.Linked()) {
    ListNode *node = slave.requestQueue.next;
    node->Unlink();
    RequestOfLink(node)->state = RequestState::Failure;
  }
  SignalRequestEvent(slave);

  Release(slave.sdoDictionary);
  Release(slave.sii.strings);
  slave.sii.stringCount = 0;
  slave.sii.groupName = slave.sii.imageName = slave.sii.orderName = slave.sii.name = 0;
  Release(slave.sii.syncManagers); // with the PDO lists of every entry
  slave.sii.syncManagerCount = 0;
  Release(slave.sii.pdos);
  Release(slave.eepromImage);
  slave.eepromWords = 0;

  SlaveRequestMachine &machine = slave.requestMachine;
  if (SdoRequest *request = machine.currentRequest) {
    machine.currentRequest = nullptr;
    machine.coe.request = nullptr;
    machine.coe.head.state = MailboxError;
    request->state = RequestState::Failure;
    SignalRequestEvent(slave);
  }
  // The master's busy list must not keep pointing into a record about to be freed. Its
  // count is left to the master, which resets list and count when it clears its slaves.
  if (machine.busyLink.Linked()) machine.busyLink.Unlink();
  machine.datagram = nullptr;
  machine.state = RequestEnd;
}
