#include "bus/SlaveRequestMachine.h"

#include "bus/AlState.h"
#include "bus/BusSlave.h"
#include "master/BusMaster.h"
#include "master/SdoRequest.h"

void RequestReady(SlaveRequestMachine &machine, Datagram &) {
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
  // The transfer itself runs on the CoE machine, which the mailbox layer provides; until
  // it is there a request cannot be served and ends in failure.
  request.state = RequestState::Failure;
  slave.master->requestEvent->Set();
}

void RequestEnd(SlaveRequestMachine &, Datagram &) {}
