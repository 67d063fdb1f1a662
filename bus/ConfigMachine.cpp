/*
 * Each state function runs once per cycle on the datagram it shares with the state change machine,
 * which it steps while waiting for INIT and for the requested state. A state that writes stays put
 * while RepeatTimedOut holds, then reads the reply and prepares the next write. A datagram that
 * never came back ends in ConfigError alone, while a received but wrong answer also sets the
 * slave's errorFlag.
 */
#include "bus/ConfigMachine.h"

#include "bus/AlState.h"
#include "bus/BusSlave.h"
#include "bus/StateChangeMachine.h"
#include "bus/StepRules.h"
#include "master/WireBytes.h"

namespace {

constexpr uint16_t kFmmuRegisters = 0x0600;
constexpr uint16_t kSyncManagerRegisters = 0x0800;
constexpr uint16_t kCyclicUnitControl = 0x0980;
// Bytes per FMMU record, so the clearing write is fmmusSupported times this: 8 FMMUs give 128
// bytes.
constexpr uint32_t kFmmuRecord = 16;
// Bytes per sync manager record: PutSyncManager fills offsets 0 to 7 of each.
constexpr uint32_t kSyncManagerRecord = 8;
constexpr uint8_t kWriteMailboxControl = 0x26;
constexpr uint8_t kReadMailboxControl = 0x22;

// markSlave is true only when the slave itself answered wrongly, so lost frames leave errorFlag
// clear.
void Fail(ConfigMachine &m, bool markSlave) {
  if (markSlave) m.slave->errorFlag = 1;
  m.state = ConfigError;
}

// An FPWR of `size` zero bytes (or to be filled by the caller) at `reg`.
bool Write(ConfigMachine &m, uint16_t reg, uint32_t size, ConfigState next) {
  Datagram &d = *m.datagram;
  // A failure leaves the machine in ConfigError, so callers may ignore the result unless they go
  // on to fill the data.
  if (PrepareFpwr(d, m.slave->stationAddress, reg, size) != 0) {
    Fail(m, false);
    return false;
  }
  ZeroData(d);
  m.retries = kDatagramRetries;
  m.state = next;
  return true;
}

void StartChange(ConfigMachine &m, uint32_t requested, ConfigState next) {
  StartStateChange(*m.stateChange, *m.slave, requested);
  m.stateChange->datagram = m.datagram;
  m.state = next;
  m.stateChange->state(*m.stateChange);
}

// Steps the state change machine; true when it has ended (and the outcome is handled).
bool StepChange(ConfigMachine &m) {
  StateChangeMachine &change = *m.stateChange;
  change.state(change);
  if (!StateChangeEnded(change)) return false;
  // A slave whose state changed meanwhile is not blamed, and callers must still test for
  // ConfigError after a true result.
  if (change.state == StateChangeError) Fail(m, !change.changedMeanwhile);
  return true;
}

void PutSyncManager(std::span<uint8_t> records, size_t n, uint16_t start, uint16_t length, uint8_t control,
                    bool active) {
  // Record n starts at n * 8. For n = 1, the start goes at byte 8, the length at 10, the control
  // at 12, a zero at 13 and the activation at 14.
  const size_t at = n * kSyncManagerRecord;
  wire::PutU16(records, at + 0, start);
  wire::PutU16(records, at + 2, length);
  wire::PutU8(records, at + 4, control);
  wire::PutU8(records, at + 5, 0);
  wire::PutU16(records, at + 6, active ? 1 : 0);
}

void MailboxStep(ConfigMachine &m) {
  BusSlave &s = *m.slave;
  // The comparison includes the error bit, so a slave reporting an error indication goes through
  // the mailbox setup again.
  if (s.currentState == s.requestedState) {
    m.state = ConfigEnd;
    return;
  }
  if (s.sii.mailboxProtocols == 0) return StartChange(m, s.requestedState, ConfigToPreop);

  // Entries 0 and 1 are read below, hence both conditions. Records past the second keep Write's
  // zeros: a count of 4 writes 32 bytes, with bytes 16 to 31 zero.
  if (s.sii.syncManagerCount > 1 && s.sii.syncManagers.size() > 1) {
    if (!Write(m, kSyncManagerRegisters, s.sii.syncManagerCount * kSyncManagerRecord, ConfigMailboxSet)) return;
    const std::span<uint8_t> records = m.datagram->Bytes();
    for (size_t n = 0; n < 2; ++n) {
      const SyncManager &sm = s.sii.syncManagers[n];
      const bool active = (sm.enable & kSyncManagerEnable) && sm.length != 0 && !(sm.enable & kSyncManagerVirtual);
      PutSyncManager(records, n, sm.physicalStartAddress, sm.length, sm.controlRegister, active);
    }
    s.writeMailboxOffset = s.sii.syncManagers[0].physicalStartAddress;
    s.writeMailboxSize = s.sii.syncManagers[0].length;
    s.readMailboxOffset = s.sii.syncManagers[1].physicalStartAddress;
    s.readMailboxSize = s.sii.syncManagers[1].length;
  } else {
    if (!Write(m, kSyncManagerRegisters, 2 * kSyncManagerRecord, ConfigMailboxSet)) return;
    const std::span<uint8_t> records = m.datagram->Bytes();
    PutSyncManager(records, 0, s.sii.standardReceiveMailboxOffset, s.sii.standardReceiveMailboxSize,
                   kWriteMailboxControl, s.sii.standardReceiveMailboxSize != 0);
    PutSyncManager(records, 1, s.sii.standardSendMailboxOffset, s.sii.standardSendMailboxSize, kReadMailboxControl,
                   s.sii.standardSendMailboxSize != 0);
    s.writeMailboxOffset = s.sii.standardReceiveMailboxOffset;
    s.writeMailboxSize = s.sii.standardReceiveMailboxSize;
    s.readMailboxOffset = s.sii.standardSendMailboxOffset;
    s.readMailboxSize = s.sii.standardSendMailboxSize;
  }
  // Makes ConfigMailboxSet take the first reply's send time as the start of its retry window.
  m.stampNext = 1;
}

void ClockStep(ConfigMachine &m) {
  if (m.slave->dcSupported && m.slave->systemTimeReadable) {
    Write(m, kCyclicUnitControl, 2, ConfigDcReset);
    return;
  }
  MailboxStep(m);
}

void ClearSyncManagersOrGoOn(ConfigMachine &m) {
  if (m.slave->syncManagersSupported != 0) {
    Write(m, kSyncManagerRegisters, m.slave->syncManagersSupported * kSyncManagerRecord, ConfigSmsCleared);
    return;
  }
  ClockStep(m);
}

} // namespace

void StartConfiguration(ConfigMachine &m, BusSlave &slave) {
  m.slave = &slave;
  m.state = ConfigBegin;
}

// Every configuration starts by dropping the slave to INIT, whatever its current state.
void ConfigBegin(ConfigMachine &m) { StartChange(m, AlState::Init, ConfigToInit); }

void ConfigToInit(ConfigMachine &m) {
  if (!StepChange(m) || m.state == ConfigError) return;
  if (m.slave->fmmusSupported != 0) {
    Write(m, kFmmuRegisters, m.slave->fmmusSupported * kFmmuRecord, ConfigFmmusCleared);
    return;
  }
  ClearSyncManagersOrGoOn(m);
}

void ConfigFmmusCleared(ConfigMachine &m) {
  const Datagram &d = *m.datagram;
  if (RepeatTimedOut(d, m.retries)) return;
  if (!Received(d)) return Fail(m, false);
  if (!Answered(d)) return Fail(m, true);
  ClearSyncManagersOrGoOn(m);
}

void ConfigSmsCleared(ConfigMachine &m) {
  const Datagram &d = *m.datagram;
  if (RepeatTimedOut(d, m.retries)) return;
  if (!Received(d)) return Fail(m, false);
  if (!Answered(d)) return Fail(m, true);
  ClockStep(m);
}

void ConfigDcReset(ConfigMachine &m) {
  const Datagram &d = *m.datagram;
  if (RepeatTimedOut(d, m.retries)) return;
  if (!Received(d)) return Fail(m, false);
  MailboxStep(m); // whatever the working counter: a slave may not have the register
}

void ConfigMailboxSet(ConfigMachine &m) {
  Datagram &d = *m.datagram;
  if (RepeatTimedOut(d, m.retries)) return;
  if (!Received(d)) return Fail(m, false);
  if (m.stampNext) {
    m.stampNext = 0;
    m.startTime = d.sentTime;
  }
  if (d.workingCounter == 1) return StartChange(m, m.slave->requestedState, ConfigToPreop);
  // A working counter of 0 is tolerated until kMailboxSetLimitMs after the first send, and the
  // unsigned difference survives tick wrap: a start of 0xFFFFFF00 and a reply at 0x00000100 give
  // 512. Anything else fails and marks the slave.
  if (d.workingCounter == 0 && uint32_t(d.receivedTime - m.startTime) < kMailboxSetLimitMs) {
    m.retries = kDatagramRetries; // the same write again
    return;
  }
  Fail(m, true);
}

void ConfigToPreop(ConfigMachine &m) {
  if (!StepChange(m) || m.state == ConfigError) return;
  m.state = ConfigEnd;
}

// These are resting states: stepping them does nothing, and ConfigEnded reports them.
void ConfigEnd(ConfigMachine &) {}
void ConfigError(ConfigMachine &) {}
