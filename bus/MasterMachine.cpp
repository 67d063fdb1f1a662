#include "bus/MasterMachine.h"

#include "bus/AlState.h"
#include "bus/StateText.h"
#include "master/BusMaster.h"
#include "master/Diagnostics.h"
#include "master/MasterLifecycle.h"

namespace {

constexpr uint16_t kAlStatusRegister = 0x0130;

void Go(MasterMachine &m, MasterMachineState next) { m.state = next; }

} // namespace

void InitMasterMachine(MasterMachine &machine, BusMaster &master, Datagram &datagram) {
  machine = MasterMachine{};
  machine.master = &master;
  machine.datagram = &datagram;
  machine.state = MasterPollBus;
}

void ClearMasterMachine(MasterMachine &machine) {
  // The sub-machines' buffers come with the bus scan; the machine itself owns none yet.
  machine.currentSlave = nullptr;
}

void MasterPollBus(MasterMachine &m) {
  Datagram &d = *m.datagram;
  if (PrepareBrd(d, kAlStatusRegister, 2) != 0) return; // buffer is pre-sized: cannot fail
  d.data[0] = d.data[1] = 0;
  d.deviceIndex = m.deviceIndex;
  m.idle = 1;
  Go(m, MasterBusReply);
}

void MasterBusReply(MasterMachine &m) {
  BusMaster &master = *m.master;
  const Datagram &d = *m.datagram;
  const bool received = d.state == DatagramState::Received;
  // The broadcast is never repeated: a lost one counts as nobody answering.
  const uint32_t responding = received ? d.workingCounter : 0;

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

  // A changed count is only recorded until scanning is built: the pass goes on with the
  // records there are.
  if (master.slaveCount != 0) {
    // The per-slave walk comes with the bus scan.
  }
  m.deviceIndex = 0;
  MasterPollBus(m);
}
