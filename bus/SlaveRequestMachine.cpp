#include "bus/SlaveRequestMachine.h"

#include "bus/AlState.h"
#include "bus/BusSlave.h"
#include "master/BusMaster.h"
#include "mailbox/MailboxMachine.h"
#include "master/SdoRequest.h"

void RequestReady(SlaveRequestMachine &machine, Datagram &datagram) {
  BusSlave &slave = *machine.slave;
  if (slave.requestQueue.Empty()) return;
  SdoRequest &request = *RequestOfLink(slave.requestQueue.next);
  request.link.Unlink();
  // A slave in INIT or showing its error indication cannot serve a mailbox transfer.
  if (AlStateHasError(slave.currentState) || slave.currentState == AlState::Init) {
    request.state = RequestState::Failure;
    slave.master->requestEvent->Set();
    machine.state = RequestEnd;
    return;
  }
  request.state = RequestState::Busy;
  machine.currentRequest = &request;
  StartCoeTransfer(machine.coe, slave, request);
  ExecuteMailboxMachine(machine.coe.head, datagram);
  machine.state = RequestTransfer;
  // A transfer refused at its start (no CoE, nothing to send) has already ended.
  if (MailboxMachineEnded(machine.coe.head)) RequestTransfer(machine, datagram);
}

void RequestTransfer(SlaveRequestMachine &machine, Datagram &datagram) {
  if (ExecuteMailboxMachine(machine.coe.head, datagram) == 1) return;
  if (!MailboxMachineEnded(machine.coe.head)) return; // its datagram is still under way
  SdoRequest *request = machine.currentRequest;
  machine.currentRequest = nullptr;
  machine.coe.request = nullptr;
  machine.state = RequestReady;
  if (request) {
    request->state = machine.coe.head.state == MailboxEnd ? RequestState::Success : RequestState::Failure;
    machine.slave->master->requestEvent->Set();
  }
}

void RequestEnd(SlaveRequestMachine &, Datagram &) {}
