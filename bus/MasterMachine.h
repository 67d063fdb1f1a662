// The master state machine: watches the bus with a broadcast status read, rescans when
// the number of responding slaves changes (or the read stays lost, see
// kLostBusReadsForChange), and walks the slaves between rescans. It
// runs on the master's own datagram and never stops.
#pragma once
#include <cstdint>

#include "bus/ConfigMachine.h"
#include "bus/PdoReadMachine.h"
#include "bus/ScanMachine.h"
#include "bus/StateChangeMachine.h"
#include "mailbox/CoeMachine.h"

struct BusMaster;
struct BusSlave;
struct Datagram;
struct MasterMachine;

using MasterMachineState = void (*)(MasterMachine &);

struct MasterMachine {
  BusMaster *master = nullptr;
  Datagram *datagram = nullptr;
  int32_t retries = 0;
  MasterMachineState state = nullptr;
  uint32_t deviceIndex = 0;
  uint32_t idle = 0; // 1 while the machine only polls: the worker thread may then wait
  uint8_t linkWasUp = 0;
  uint32_t respondingCount = 0;
  uint32_t lostBusReads = 0; // broadcast status reads lost in a row
  uint32_t rescanPending = 0;
  uint32_t busStates = 0;
  uint32_t rescanDelayMs = 0; // before a scan that failed on the wire is tried again; doubles
  BusSlave *currentSlave = nullptr;
  // Where the walk of the slaves' status reads goes on after a lost one sent the machine
  // back to the broadcast read (0: from the first slave).
  uint32_t resumeIndex = 0;
  ScanMachine scanMachine;
  StateChangeMachine stateChangeMachine;
  ConfigMachine configMachine;
  PdoReadMachine pdoReadMachine;
  CoeMachine coeMachine;

  MasterMachine() = default;
  MasterMachine(const MasterMachine &) = delete;
  MasterMachine &operator=(const MasterMachine &) = delete;
};

// Broadcast status reads lost in a row before the bus counts as gone (nobody answering).
// Between two lost broadcast reads nothing else is sent (no slave's status read, whose
// repeats would each wait for a lost answer too), and a slave's status read is not
// repeated (the walk goes back to the broadcast read and on from that slave): a cable
// pulled behind the adapter then shows as a lost bus after ten waits for a lost answer,
// under a second, while a line losing 5 % of its frames never loses ten in a row.
// One lost read is a lost frame, not a change of the bus: a slave that went away or
// came shows at once as another working counter, a cable pulled at the adapter as the
// link going down. Only a bus that is gone without either (the first slave dead, a
// cable pulled behind a switch) shows as lost reads alone, and it is worth noticing
// after ten of them (a few milliseconds). Three would be too few: the master polls a few
// hundred to a thousand times a second, and a line losing 5 % of the frames each way
// (0.0975 of the round trips) loses three in a row once in 1000 polls, about once a
// second; ten in a row once in 10^10 polls, some four months of polling without pause.
inline constexpr uint32_t kLostBusReadsForChange = 10;

void InitMasterMachine(MasterMachine &machine, BusMaster &master, Datagram &datagram);
// Releases what the machine and its sub-machines hold.
void ClearMasterMachine(MasterMachine &machine);

// States.
void MasterPollBus(MasterMachine &machine);
void MasterBusReply(MasterMachine &machine);
void MasterAddressesReset(MasterMachine &machine);
void MasterTimesLatched(MasterMachine &machine);
void MasterScanning(MasterMachine &machine);
void MasterSlaveStatus(MasterMachine &machine);
void MasterErrorAck(MasterMachine &machine);
void MasterConfiguring(MasterMachine &machine);
