/*
 * Serves a slave's queued requests one at a time. RequestReady unlinks the oldest request and
 * either runs it as one register read or write (RequestRegister) or hands it to the CoE mailbox
 * machine (RequestTransfer). Every finishing path clears currentRequest, returns to RequestReady,
 * sets the request's final state and signals the master's requestEvent. When no request is held at
 * the finish, nothing is signalled. A mailbox request met while the slave is in INIT or in error
 * fails at once and parks the machine in RequestEnd.
 */
#include "bus/SlaveRequestMachine.h"

#include <cstdio>
#include <cstring>

#include "bus/AlState.h"
#include "bus/BusSlave.h"
#include "bus/StateText.h"
#include "bus/StepRules.h"
#include "master/BusMaster.h"
#include "mailbox/MailboxMachine.h"
#include "master/SdoRequest.h"

namespace {

// The machine is reset before the request is checked, so it is ready for the next one even when
// this request was withdrawn; errorNumber is only set on failure.
void Finish(SlaveRequestMachine &machine, SdoRequest *request, bool success, uint32_t errorNumber) {
  machine.currentRequest = nullptr;
  machine.state = RequestReady;
  if (!request) return; // its caller took it back
  if (!success) request->errorNumber = errorNumber;
  request->state = success ? RequestState::Success : RequestState::Failure;
  machine.slave->master->requestEvent->Set();
}

// One FPRD or FPWR of the request's registers. Registers answer in any state, so unlike
// a transfer this needs only the slave's station address.
void StartRegister(SlaveRequestMachine &machine, SdoRequest &request, Datagram &datagram) {
  const BusSlave &slave = *machine.slave;
  machine.currentRequest = &request;
  request.state = RequestState::Busy;
  // The size must be 1..kMaxDatagramData, fit the caller's buffer and stay inside the 16-bit
  // register space: index 0xFFF0 with 32 bytes reaches 0x10010 and fails with 22; an oversized
  // request fails with 139.
  if (request.dataSize == 0 || request.dataSize > kMaxDatagramData || request.dataSize > request.memSize ||
      uint32_t(request.index) + request.dataSize > 0x10000u)
    return Finish(machine, &request, false, request.dataSize > kMaxDatagramData ? 139 : 22);
  const bool read = request.direction == SdoDirection::Upload;
  const int rc = read ? PrepareFprd(datagram, slave.stationAddress, request.index, request.dataSize)
                      : PrepareFpwr(datagram, slave.stationAddress, request.index, request.dataSize);
  if (rc != 0) return Finish(machine, &request, false, 12);
  // A read sends zeroed bytes; a write sends the caller's bytes.
  if (read) ZeroData(datagram);
  else std::memcpy(datagram.data, request.data, request.dataSize);
  machine.registerRetries = kDatagramRetries;
  machine.state = RequestRegister;
}

} // namespace

void RequestReady(SlaveRequestMachine &machine, Datagram &datagram) {
  BusSlave &slave = *machine.slave;
  // With nothing queued the machine stays in READY and leaves the datagram unused.
  if (slave.requestQueue.Empty()) return;
  SdoRequest &request = *RequestOfLink(slave.requestQueue.next);
  // The request is unlinked before it is served so it cannot be picked a second time.
  request.link.Unlink();
  if (request.kind == RequestKind::Register) return StartRegister(machine, request, datagram);
  // A slave in INIT or showing its error indication cannot serve a mailbox transfer.
  if (AlStateHasError(slave.currentState) || slave.currentState == AlState::Init) {
    char state[32];
    StateToText(uint8_t(slave.currentState), state, sizeof state, false);
    char reason[kFaultReasonSize];
    std::snprintf(reason, sizeof reason, "the slave is in %s (AL status code 0x%04X)", state,
                  unsigned(slave.alStatusCode));
    SetRequestFault(request, TransferFault::NotServed, reason);
    request.state = RequestState::Failure;
    slave.master->requestEvent->Set();
    // Unlike the other failures this leaves the machine in END, so it takes no further requests
    // until it is armed again.
    machine.state = RequestEnd;
    return;
  }
  request.state = RequestState::Busy;
  machine.currentRequest = &request;
  StartCoeTransfer(machine.coe, slave, request);
  // The transfer's first step runs at once on the lent datagram.
  ExecuteMailboxMachine(machine.coe.head, datagram);
  machine.state = RequestTransfer;
  // A transfer refused at its start (no CoE, nothing to send) has already ended.
  if (MailboxMachineEnded(machine.coe.head)) RequestTransfer(machine, datagram);
}

void RequestTransfer(SlaveRequestMachine &machine, Datagram &datagram) {
  // A result of 1 leaves the machine in TRANSFER for a later cycle.
  if (ExecuteMailboxMachine(machine.coe.head, datagram) == 1) return;
  if (!MailboxMachineEnded(machine.coe.head)) return; // its datagram is still under way
  SdoRequest *request = machine.currentRequest;
  machine.currentRequest = nullptr;
  machine.coe.request = nullptr;
  machine.state = RequestReady;
  if (request) {
    // Only a mailbox machine ending in MailboxEnd counts as success.
    const bool success = machine.coe.head.state == MailboxEnd;
    SlaveCounters &counters = machine.slave->counters;
    // A failure with an abort code counts as an SDO abort, and one with errorNumber 71 as a
    // mailbox error; both can count at once.
    if (!success && request->abortCode != 0) ++counters.sdoAborts;
    if (!success && request->errorNumber == 71) ++counters.mailboxErrors;
    request->state = success ? RequestState::Success : RequestState::Failure;
    machine.slave->master->requestEvent->Set();
  }
}

void RequestRegister(SlaveRequestMachine &machine, Datagram &datagram) {
  const Datagram &last = *machine.datagram;
  SdoRequest *request = machine.currentRequest;
  // Retries need a timeout, a request still held, no sendOnce, and retries left; the
  // post-decrement allows kDatagramRetries resends.
  if (last.state == DatagramState::TimedOut && request && !request->sendOnce && machine.registerRetries-- > 0) {
    // The lost datagram is copied into the newly lent one and sent again.
    if (!ReissueDatagram(last, datagram)) return Finish(machine, request, false, 12);
    if (BusMaster *master = machine.slave->master) master->counters.datagramsRepeated.Add();
    return;
  }
  // A withdrawn request just resets the machine.
  if (!request) return Finish(machine, nullptr, false, 0);
  if (last.state != DatagramState::Received) {
    // Lost after every send: the link's, not the card's.
    SetRequestFault(*request, TransferFault::LostOnLink, "the register access got no answer after every send");
    return Finish(machine, request, false, kLostOnLinkError);
  }
  if (!Answered(last)) {
    SetRequestFault(*request, TransferFault::NotServed, "the slave did not take the register access");
    return Finish(machine, request, false, 5);
  }
  // dataSize was checked against memSize when the request started, so the copy fits.
  if (request->direction == SdoDirection::Upload) std::memcpy(request->data, last.data, request->dataSize);
  Finish(machine, request, true, 0);
}

void RequestEnd(SlaveRequestMachine &, Datagram &) {}
