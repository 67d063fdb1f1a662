// Moves one slave to a requested application-layer state by writing AL control and
// polling AL status, and acknowledges a slave's error indication.
#pragma once
#include <cstdint>

struct BusSlave;
struct Datagram;
struct StateChangeMachine;

using StateChangeState = void (*)(StateChangeMachine &);

struct StateChangeMachine {
  BusSlave *slave = nullptr;
  Datagram *datagram = nullptr;
  int32_t retries = 0;
  StateChangeState state = nullptr;
  uint32_t mode = 0; // 0 change, 1 acknowledge only
  uint32_t requestedState = 0;
  uint32_t lastSeenState = 0;
  uint32_t startTime = 0;
  uint8_t stampNext = 0;
  uint8_t changedMeanwhile = 0; // the slave moved to another state while we waited
};

inline constexpr uint32_t kStateChangeLimitMs = 3000; // control write not taken
inline constexpr uint32_t kStatusWaitLimitMs = 5000;  // status unchanged

void StartStateChange(StateChangeMachine &machine, BusSlave &slave, uint32_t requestedState);
void StartAcknowledge(StateChangeMachine &machine, BusSlave &slave);

// States.
void StateChangeWriteControl(StateChangeMachine &m);
void StateChangeControlReply(StateChangeMachine &m);
void StateChangeStatusReply(StateChangeMachine &m);
void StateChangeFetchCode(StateChangeMachine &m);
void StateChangeCodeReply(StateChangeMachine &m);
void StateChangeAckWritten(StateChangeMachine &m);
void StateChangeAckStatus(StateChangeMachine &m);
void StateChangeEnd(StateChangeMachine &m);
void StateChangeError(StateChangeMachine &m);

inline bool StateChangeEnded(const StateChangeMachine &m) {
  return m.state == StateChangeEnd || m.state == StateChangeError;
}
