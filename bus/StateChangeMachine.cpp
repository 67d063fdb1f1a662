/*
 * Moves one slave through an AL state change by writing the requested state to AL control and
 * polling AL status until it matches. If the slave sets only its error bit instead, the machine
 * reads the AL status code, writes the current state back to acknowledge it, and polls until the
 * error clears. StartAcknowledge enters that acknowledge path directly (mode 1), where a cleared
 * error ends in StateChangeEnd; in a change (mode 0) a cleared error still ends in
 * StateChangeError. Each state prepares the next datagram on m.datagram and resets retries, and
 * time limits run from the first reply after stampNext is set.
 */
#include "bus/StateChangeMachine.h"

#include "bus/AlState.h"
#include "bus/AlStatusCodes.h"
#include "bus/BusSlave.h"
#include "bus/StateText.h"
#include "bus/StepRules.h"
#include "master/BusMaster.h"
#include "master/Diagnostics.h"
#include "master/WireBytes.h"

namespace {

constexpr uint16_t kAlControl = 0x0120;
constexpr uint16_t kAlStatus = 0x0130;
constexpr uint16_t kAlStatusCode = 0x0134;

void Fail(StateChangeMachine &m) {
  // The report is printed only when the master's debug level is above 0, and shows the slave's
  // last known state.
  if (m.slave->master && m.slave->master->debugLevel > 0)
    DebugPrint("EtherCAT: slave %u state change failed in %s.\n", unsigned(m.slave->ringPosition),
               StateToText(uint8_t(m.slave->currentState), false).c_str());
  m.state = StateChangeError;
}

void Send(StateChangeMachine &m, int prepared, StateChangeState next) {
  // A datagram that cannot be prepared fails the machine at once.
  if (prepared != 0) return Fail(m);
  m.retries = kDatagramRetries;
  m.state = next;
}

void WriteControl(StateChangeMachine &m, uint16_t value, StateChangeState next) {
  Datagram &d = *m.datagram;
  const int rc = PrepareFpwr(d, m.slave->stationAddress, kAlControl, 2);
  if (rc == 0) wire::PutU16(d.Bytes(), 0, value);
  Send(m, rc, next);
}

void ReadRegister(StateChangeMachine &m, uint16_t reg, StateChangeState next) {
  Datagram &d = *m.datagram;
  const int rc = PrepareFprd(d, m.slave->stationAddress, reg, 2);
  if (rc == 0) ZeroData(d);
  Send(m, rc, next);
}

// Only the first reply after stampNext records startTime, so the limits run from the start of a
// phase, not from each poll.
void StampIfFirst(StateChangeMachine &m) {
  if (!m.stampNext) return;
  m.stampNext = 0;
  m.startTime = m.datagram->sentTime;
}

// The common start of the states that read AL status: false when the state has nothing
// more to do (the read goes out again, or the machine failed); otherwise the status is
// stored in the slave and returned.
bool TakeStatus(StateChangeMachine &m, uint8_t &status) {
  Datagram &d = *m.datagram;
  if (RepeatTimedOut(d, m.retries)) return false;
  if (!Answered(d)) {
    Fail(m);
    return false;
  }
  StampIfFirst(m);
  status = wire::GetU8(d.Bytes(), 0);
  // Every status read also updates the slave's current state.
  m.slave->currentState = status;
  return true;
}

} // namespace

void StartStateChange(StateChangeMachine &m, BusSlave &slave, uint32_t requestedState) {
  m.slave = &slave;
  m.mode = 0;
  m.requestedState = requestedState;
  m.changedMeanwhile = 0;
  // Nothing is sent here; the caller runs the first state.
  m.state = StateChangeWriteControl;
}

void StartAcknowledge(StateChangeMachine &m, BusSlave &slave) {
  m.slave = &slave;
  m.mode = 1;
  m.requestedState = 0;
  m.changedMeanwhile = 0;
  m.state = StateChangeFetchCode;
}

void StateChangeWriteControl(StateChangeMachine &m) {
  m.stampNext = 1;
  // The state before the write is kept so a later status can show whether the slave moved.
  m.lastSeenState = m.slave->currentState;
  WriteControl(m, uint16_t(m.requestedState), StateChangeControlReply);
}

void StateChangeControlReply(StateChangeMachine &m) {
  Datagram &d = *m.datagram;
  if (RepeatTimedOut(d, m.retries)) return;
  if (!Received(d)) return Fail(m);
  StampIfFirst(m);
  // A working counter of 0 means the write was not taken; resetting the datagram to Init sends the
  // same write again, until 3000 ms after the first reply.
  if (d.workingCounter == 0) {
    // Not taken: offer the same write again until the limit.
    if (uint32_t(d.receivedTime - m.startTime) < kStateChangeLimitMs) {
      d.state = DatagramState::Init;
      m.retries = kDatagramRetries;
      return;
    }
    return Fail(m);
  }
  // A working counter above 1 fails the change.
  if (d.workingCounter > 1) return Fail(m);
  m.stampNext = 1;
  m.changedMeanwhile = 0;
  ReadRegister(m, kAlStatus, StateChangeStatusReply);
}

void StateChangeStatusReply(StateChangeMachine &m) {
  uint8_t status = 0;
  if (!TakeStatus(m, status)) return;
  const Datagram &d = *m.datagram;
  // The match includes the error bit, so a requested state reached with an error showing does not
  // end here.
  if (status == m.requestedState) {
    m.state = StateChangeEnd;
    return;
  }
  if (status != m.lastSeenState) {
    // The state bits themselves changed: polling continues against the same deadline, since
    // startTime is not stamped again.
    if ((status & AlState::StateMask) != (m.lastSeenState & AlState::StateMask)) {
      m.changedMeanwhile = 1;
      m.lastSeenState = status;
      return ReadRegister(m, kAlStatus, StateChangeStatusReply);
    }
    // Only the error bit changed: the slave refused.
    m.slave->errorFlag = 1;
    ++m.slave->counters.refusedStateChanges;
    return StateChangeFetchCode(m);
  }
  // An unchanged status is polled again until 5000 ms after the first status reply, then the
  // change fails.
  if (uint32_t(d.receivedTime - m.startTime) < kStatusWaitLimitMs)
    return ReadRegister(m, kAlStatus, StateChangeStatusReply);
  Fail(m);
}

void StateChangeFetchCode(StateChangeMachine &m) { ReadRegister(m, kAlStatusCode, StateChangeCodeReply); }

void StateChangeCodeReply(StateChangeMachine &m) {
  Datagram &d = *m.datagram;
  if (RepeatTimedOut(d, m.retries)) return;
  if (!Received(d)) return Fail(m);
  // Without an answer the previous code stays, yet the acknowledge is still written.
  if (Answered(d)) {
    m.slave->alStatusCode = wire::GetU16(d.Bytes(), 0);
    if (m.slave->master && m.slave->master->debugLevel > 0) {
      const char *text = AlStatusCodeText(m.slave->alStatusCode);
      DebugPrint("EtherCAT: slave %u AL status code 0x%04X: %s.\n", unsigned(m.slave->ringPosition),
                 unsigned(m.slave->alStatusCode), text ? text : "(unknown code)");
    }
  }
  // The current state with its error bit acknowledges the error.
  WriteControl(m, uint16_t(m.slave->currentState), StateChangeAckWritten);
}

void StateChangeAckWritten(StateChangeMachine &m) {
  Datagram &d = *m.datagram;
  if (RepeatTimedOut(d, m.retries)) return;
  if (!Answered(d)) return Fail(m);
  // The error-clearing wait gets its own start time.
  m.stampNext = 1;
  ReadRegister(m, kAlStatus, StateChangeAckStatus);
}

void StateChangeAckStatus(StateChangeMachine &m) {
  uint8_t status = 0;
  if (!TakeStatus(m, status)) return;
  const Datagram &d = *m.datagram;
  if (!AlStateHasError(status)) {
    if (m.mode == 1) {
      m.state = StateChangeEnd;
      return;
    }
    // Mode 0 reaches here only after a refusal, so a cleared error still fails the change.
    return Fail(m); // acknowledged, but the change itself failed
  }
  if (uint32_t(d.receivedTime - m.startTime) < kStatusWaitLimitMs)
    return ReadRegister(m, kAlStatus, StateChangeAckStatus);
  Fail(m);
}

void StateChangeEnd(StateChangeMachine &) {}
void StateChangeError(StateChangeMachine &) {}
