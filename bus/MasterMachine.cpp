#include "bus/MasterMachine.h"

#include <algorithm>
#include <new>

#include "bus/AlState.h"
#include "bus/BusSlave.h"
#include "bus/StateText.h"
#include "bus/StepRules.h"
#include "bus/Topology.h"
#include "master/BusMaster.h"
#include "master/Diagnostics.h"
#include "master/MasterLifecycle.h"
#include "platform/Clock.h"

namespace {

constexpr uint16_t kStationAddress = 0x0010;
constexpr uint16_t kAlStatus = 0x0130;
constexpr uint16_t kReceiveTimes = 0x0900;
// How long a slave whose configuration or state change failed is left alone before the
// master tries again. A fault on the wire (a lost frame too many, a slave rebooting
// under a transfer) must not leave a slave out of service until the next rescan.
constexpr uint32_t kErrorRetryMs = 1000;
constexpr uint32_t kRescanDelayLimitMs = 60000;

void EndScan(MasterMachine &m) {
  m.master->scanBusy = 0;
  m.master->scanEvent->Set();
}

void ToPollBus(MasterMachine &m) {
  m.deviceIndex = 0;
  MasterPollBus(m);
}

void ReadSlaveStatus(MasterMachine &m) {
  Datagram &d = *m.datagram;
  PrepareFprd(d, m.currentSlave->stationAddress, kAlStatus, 2);
  ZeroData(d);
  m.retries = 0; // lost: the broadcast read comes first, then this slave again
  m.state = MasterSlaveStatus;
}

// The walk over the slaves' status reads: from the slave a lost read left off at, else
// from the first.
void WalkSlaves(MasterMachine &m) {
  BusMaster &master = *m.master;
  const uint32_t at = m.resumeIndex < master.slaveCount ? m.resumeIndex : 0;
  m.resumeIndex = 0;
  m.currentSlave = &master.slaves[at];
  ReadSlaveStatus(m);
}

void BroadcastWrite(MasterMachine &m, uint16_t reg, uint32_t size, MasterMachineState next) {
  Datagram &d = *m.datagram;
  PrepareBwr(d, reg, size);
  ZeroData(d);
  m.retries = kDatagramRetries;
  m.state = next;
}

// End of a pass over the slaves: idle request machines may serve their queues.
void EndOfPass(MasterMachine &m) {
  BusMaster &master = *m.master;
  for (uint32_t i = 0; i < master.slaveCount; ++i)
    if (master.slaves[i].requestMachine.state == RequestEnd) master.slaves[i].requestMachine.state = RequestReady;
  ToPollBus(m);
}

void NextSlave(MasterMachine &m) {
  BusMaster &master = *m.master;
  BusSlave *next = m.currentSlave + 1;
  if (next < master.slaves + master.slaveCount) {
    m.currentSlave = next;
    m.idle = 1;
    return ReadSlaveStatus(m);
  }
  EndOfPass(m);
}

// Whether the slave's error has waited long enough to try it again: then the error is
// cleared and the slave configured anew, or, when its scan was cut short by the wire,
// the bus rescanned (after a delay that doubles while such scans keep failing, so that a
// bad link or a broken slave does not keep the whole line in INIT). A scan that failed on
// the slave's EEPROM contents is not repeated.
bool ErrorRetryDue(MasterMachine &m, BusSlave &s) {
  const uint32_t now = platform::TickCount();
  if (!s.errorNoted) {
    s.errorNoted = 1;
    s.errorNotedAt = now;
    return false;
  }
  if (s.scanFailed) {
    if (now - s.errorNotedAt < m.rescanDelayMs) return false;
    if (m.master->debugLevel > 0) DebugPrint("EtherCAT: slave %u: scanning the bus again.\n", unsigned(s.ringPosition));
    m.rescanDelayMs = std::min(m.rescanDelayMs * 2, kRescanDelayLimitMs);
    s.errorNoted = 0;
    m.rescanPending = 1;
    return false;
  }
  if (s.scanErrorKept || now - s.errorNotedAt < kErrorRetryMs) return false;
  s.errorNoted = 0;
  if (m.master->debugLevel > 0) DebugPrint("EtherCAT: slave %u: trying again after an error.\n", unsigned(s.ringPosition));
  s.errorFlag = 0;
  s.reconfigure = 1;
  return true;
}

void ConfigurationCheck(MasterMachine &m) {
  BusMaster &master = *m.master;
  BusSlave &s = *m.currentSlave;
  if ((s.currentState == s.requestedState && !s.reconfigure) || s.errorFlag) return NextSlave(m);
  if (master.configLock->Lock() == platform::WaitResult::Success) {
    master.configBusy = 1;
    master.configLock->Unlock();
  }
  if (master.debugLevel > 0)
    DebugPrint("EtherCAT: configuring slave %u from %s to %s.\n", unsigned(s.ringPosition),
               StateToText(uint8_t(s.currentState), false).c_str(),
               StateToText(uint8_t(s.requestedState), false).c_str());
  m.idle = 0;
  StartConfiguration(m.configMachine, s);
  m.state = MasterConfiguring;
  m.configMachine.state(m.configMachine);
}

void AfterScan(MasterMachine &m) {
  BusMaster &master = *m.master;
  EndScan(m);
  bool cutShort = false;
  for (uint32_t i = 0; i < master.slaveCount; ++i) cutShort = cutShort || master.slaves[i].scanFailed;
  if (!cutShort) m.rescanDelayMs = kErrorRetryMs;
  master.dcRefSlave = ChooseReferenceClock(master);
  if (master.slaveCount) ComputeTopology(master);
  ComputePropagationDelays(master);
  ToPollBus(m);
}

void StartScanOf(MasterMachine &m, BusSlave &slave) {
  m.currentSlave = &slave;
  m.state = MasterScanning;
  StartScan(m.scanMachine, slave);
}

void Rescan(MasterMachine &m) {
  BusMaster &master = *m.master;
  ClearSlaves(master);
  m.resumeIndex = 0;
  const uint32_t count = m.respondingCount;
  BusSlave *slaves = count ? new (std::nothrow) BusSlave[count] : nullptr;
  if (!slaves) {
    EndScan(m);
    return ToPollBus(m);
  }
  for (uint32_t i = 0; i < count; ++i) {
    InitSlave(slaves[i], 0, &master, uint16_t(i), uint16_t(i + 1));
    if (master.phase != MasterPhase::Operation) slaves[i].reconfigure = 1;
  }
  master.slaves = slaves;
  master.slaveCount = count;
  master.nextFsmSlave = &slaves[0];
  BroadcastWrite(m, kStationAddress, 2, MasterAddressesReset);
}

} // namespace

void InitMasterMachine(MasterMachine &machine, BusMaster &master, Datagram &datagram) {
  machine.master = &master;
  machine.datagram = &datagram;
  machine.retries = 0;
  machine.state = MasterPollBus;
  machine.deviceIndex = 0;
  machine.idle = 0;
  machine.linkWasUp = 0;
  machine.respondingCount = 0;
  machine.lostBusReads = 0;
  machine.rescanPending = 0;
  machine.busStates = 0;
  machine.rescanDelayMs = kErrorRetryMs;
  machine.currentSlave = nullptr;
  machine.stateChangeMachine.datagram = &datagram;
  machine.configMachine.datagram = &datagram;
  machine.configMachine.stateChange = &machine.stateChangeMachine;
  machine.scanMachine.datagram = &datagram;
  machine.scanMachine.sii.datagram = &datagram;
  machine.scanMachine.configMachine = &machine.configMachine;
  machine.scanMachine.pdoReadMachine = &machine.pdoReadMachine;
  InitPdoReadMachine(machine.pdoReadMachine, machine.coeMachine);
}

void ClearMasterMachine(MasterMachine &machine) {
  ClearPdoReadMachine(machine.pdoReadMachine);
  machine.currentSlave = nullptr;
}

void MasterPollBus(MasterMachine &m) {
  Datagram &d = *m.datagram;
  if (PrepareBrd(d, kAlStatus, 2) != 0) return; // pre-sized buffer: cannot fail
  d.data[0] = d.data[1] = 0;
  d.deviceIndex = m.deviceIndex;
  m.idle = 1;
  m.state = MasterBusReply;
}

void MasterBusReply(MasterMachine &m) {
  BusMaster &master = *m.master;
  const Datagram &d = *m.datagram;
  const bool received = d.state == DatagramState::Received;
  // The broadcast is never repeated: the next poll is its repeat. A lost one changes
  // nothing (no rescan, the slaves' states stand) until it has been lost too often in a
  // row; then it counts as nobody answering.
  if (d.state == DatagramState::TimedOut && master.device.linkUp) {
    master.counters.busReadsLost.Add();
    if (++m.lostBusReads < kLostBusReadsForChange) {
      ++m.deviceIndex;
      return ToPollBus(m); // the next broadcast read is this one's repeat
    }
  } else if (received) {
    m.lostBusReads = 0;
  }
  const uint32_t responding = received ? d.workingCounter : 0;

  if (responding == 0 && m.respondingCount != 0) master.counters.linkLosses.Add();
  if (responding != m.respondingCount) {
    m.rescanPending = 1;
    m.respondingCount = responding;
  }
  const uint8_t linkUp = master.device.linkUp;
  if (m.linkWasUp && !linkUp) {
    ClearSlaves(master);
    m.respondingCount = 0;
    m.busStates = 0;
  }
  m.linkWasUp = linkUp;

  if (received && m.respondingCount != 0) {
    const uint8_t states = d.data ? d.data[0] : 0;
    if (states != m.busStates) {
      m.busStates = states;
      if (master.debugLevel > 0) DebugPrint("EtherCAT: slave states %s.\n", StateToText(states, true).c_str());
    }
  } else {
    m.busStates = 0;
  }
  ++m.deviceIndex; // one device: the device loop ends here

  if (m.rescanPending && master.scanLock->Lock() == platform::WaitResult::Success) {
    if (master.allowScan) {
      master.scanBusy = 1;
      master.scanLock->Unlock();
      m.rescanPending = 0;
      m.idle = 0;
      return Rescan(m);
    }
    master.scanLock->Unlock();
  }
  if (master.slaveCount != 0) return WalkSlaves(m);
  ToPollBus(m);
}

void MasterAddressesReset(MasterMachine &m) {
  const Datagram &d = *m.datagram;
  if (RepeatTimedOut(d, m.retries)) return;
  if (!Received(d)) {
    EndScan(m);
    return ToPollBus(m);
  }
  // Latches the port receive times of every slave at once.
  BroadcastWrite(m, kReceiveTimes, 1, MasterTimesLatched);
}

void MasterTimesLatched(MasterMachine &m) {
  const Datagram &d = *m.datagram;
  if (RepeatTimedOut(d, m.retries)) return;
  if (!Received(d)) {
    EndScan(m);
    return ToPollBus(m);
  }
  StartScanOf(m, m.master->slaves[0]);
}

void MasterScanning(MasterMachine &m) {
  ScanMachine &scan = m.scanMachine;
  scan.state(scan);
  if (!ScanEnded(scan)) return;
  BusSlave &scanned = *m.currentSlave;
  if (scan.state == ScanError || scanned.errorFlag) {
    // A scan that failed on the slave's EEPROM contents stays failed; one cut short by
    // anything else (lost datagrams, a busy EEPROM, a refused PREOP, a slave that went
    // away meanwhile) is tried again by a new scan.
    const bool kept = scan.slaveAtFault;
    scanned.scanErrorKept = kept;
    scanned.scanFailed = !kept;
    scanned.errorFlag = 1;
  }
  BusMaster &master = *m.master;
  BusSlave *next = m.currentSlave + 1;
  if (next < master.slaves + master.slaveCount) return StartScanOf(m, *next);
  AfterScan(m);
}

void MasterSlaveStatus(MasterMachine &m) {
  BusMaster &master = *m.master;
  const Datagram &d = *m.datagram;
  if (d.state == DatagramState::TimedOut) {
    m.resumeIndex = uint32_t(m.currentSlave - master.slaves);
    return ToPollBus(m);
  }
  if (!Received(d)) return ToPollBus(m);
  BusSlave &s = *m.currentSlave;
  if (d.workingCounter != 1) {
    s.errorFlag = 1;
    m.rescanPending = 1;
    return ToPollBus(m);
  }
  const uint8_t status = d.data[0];
  if (status != s.currentState) {
    if (master.debugLevel > 0)
      DebugPrint("EtherCAT: slave %u state %s -> %s.\n", unsigned(s.ringPosition),
                 StateToText(uint8_t(s.currentState), false).c_str(), StateToText(status, false).c_str());
    s.currentState = status;
  }
  if (s.errorFlag && !ErrorRetryDue(m, s)) return NextSlave(m);
  if (AlStateHasError(status)) {
    StartAcknowledge(m.stateChangeMachine, s);
    m.idle = 0;
    m.state = MasterErrorAck;
    m.stateChangeMachine.state(m.stateChangeMachine);
    return;
  }
  ConfigurationCheck(m);
}

void MasterErrorAck(MasterMachine &m) {
  StateChangeMachine &change = m.stateChangeMachine;
  change.state(change);
  if (!StateChangeEnded(change)) return;
  if (change.state == StateChangeError) m.currentSlave->errorFlag = 1;
  ConfigurationCheck(m);
}

void MasterConfiguring(MasterMachine &m) {
  ConfigMachine &config = m.configMachine;
  config.state(config);
  if (!ConfigEnded(config)) return;
  BusMaster &master = *m.master;
  m.currentSlave->reconfigure = 0;
  master.configBusy = 0;
  master.busyChangeEvent->Set();
  m.idle = 1;
  NextSlave(m);
}
