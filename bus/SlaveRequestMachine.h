// The per-slave machine that serves the SDO requests callers queue on the slave, one at
// a time in queue order, on datagrams the I/O cycle lends it from the external ring.
#pragma once
#include "mailbox/CoeMachine.h"
#include "master/ListNode.h"

struct BusSlave;
struct Datagram;
struct SdoRequest;
struct SlaveRequestMachine;

using RequestMachineState = void (*)(SlaveRequestMachine &, Datagram &);

struct SlaveRequestMachine {
  BusSlave *slave = nullptr;
  ListNode busyLink; // in the master's list of busy machines
  RequestMachineState state = nullptr;
  Datagram *datagram = nullptr;       // the ring datagram it waits on
  SdoRequest *currentRequest = nullptr; // the request being served
  CoeMachine coe;                       // carries out the transfer
  int32_t registerRetries = 0;          // of a register request's datagram
};

// READY: looks for a queued request.
void RequestReady(SlaveRequestMachine &machine, Datagram &datagram);
// TRANSFER: steps the CoE machine until the transfer ends.
void RequestTransfer(SlaveRequestMachine &machine, Datagram &datagram);
// REGISTER: waits for the answer to a register request's datagram.
void RequestRegister(SlaveRequestMachine &machine, Datagram &datagram);
// END: at rest until the master machine arms the machine again.
void RequestEnd(SlaveRequestMachine &machine, Datagram &datagram);

// READY or END: the machine owns no datagram.
inline bool RequestMachineAtRest(const SlaveRequestMachine &m) {
  return m.state == RequestReady || m.state == RequestEnd || m.state == nullptr;
}
