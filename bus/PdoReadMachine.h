// The machines that ask a CoE slave which PDOs are assigned to its process-data sync
// managers (objects 0x1C12..0x1C1F) and how each PDO is mapped, replacing each sync
// manager's PDO list with what the slave reports.
#pragma once
#include <cstdint>

#include "bus/BusSlave.h"
#include "master/SdoRequest.h"

struct CoeMachine;
struct Datagram;
struct MappingReadMachine;
struct PdoReadMachine;

using MappingReadState = void (*)(MappingReadMachine &, Datagram &);
using PdoReadState = void (*)(PdoReadMachine &, Datagram &);

struct MappingReadMachine {
  MappingReadState state = nullptr;
  CoeMachine *coe = nullptr;
  SdoRequest request; // its buffer is the machine's own
  BusSlave *slave = nullptr;
  Pdo *pdo = nullptr;
  uint32_t mapCount = 0;
  uint32_t mapPosition = 0;
  uint32_t sendPending = 0; // the last step put an upload datagram into the datagram

  MappingReadMachine() = default;
  MappingReadMachine(const MappingReadMachine &) = delete;
  MappingReadMachine &operator=(const MappingReadMachine &) = delete;
  ~MappingReadMachine();
};

struct PdoReadMachine {
  PdoReadState state = nullptr;
  CoeMachine *coe = nullptr;
  MappingReadMachine mapping;
  PdoList pdos; // read for the sync manager under way
  SdoRequest request;
  BusSlave *slave = nullptr;
  uint8_t currentSync = 0;
  SyncManager *syncManager = nullptr;
  Pdo *pdo = nullptr;
  uint32_t assignPosition = 0;
  uint32_t assignCount = 0;
  uint32_t sendPending = 0;

  PdoReadMachine() = default;
  PdoReadMachine(const PdoReadMachine &) = delete;
  PdoReadMachine &operator=(const PdoReadMachine &) = delete;
  ~PdoReadMachine();
};

// Ties the machines to the CoE machine they share.
void InitPdoReadMachine(PdoReadMachine &machine, CoeMachine &coe);
// Frees the request buffers and the PDOs read so far.
void ClearPdoReadMachine(PdoReadMachine &machine);
// Starts reading the slave's assignment and mapping.
void StartPdoReading(PdoReadMachine &machine, BusSlave &slave);
// Steps the machine with `datagram`: 1 when it put an upload datagram into it for the
// owner to queue, 0 when it has ended (it always ends in END).
int ExecutePdoReadMachine(PdoReadMachine &machine, Datagram &datagram);
bool PdoReadingEnded(const PdoReadMachine &machine);

// States of the PDO reading machine.
void PdoReadBegin(PdoReadMachine &m, Datagram &d);
void PdoReadSyncStep(PdoReadMachine &m, Datagram &d);
void PdoReadAssignCount(PdoReadMachine &m, Datagram &d);
void PdoReadAssignStep(PdoReadMachine &m, Datagram &d);
void PdoReadAssignEntry(PdoReadMachine &m, Datagram &d);
void PdoReadMapping(PdoReadMachine &m, Datagram &d);
void PdoReadEnd(PdoReadMachine &m, Datagram &d);

// States of the mapping reading machine.
void MappingReadBegin(MappingReadMachine &m, Datagram &d);
void MappingReadCount(MappingReadMachine &m, Datagram &d);
void MappingReadStep(MappingReadMachine &m, Datagram &d);
void MappingReadEntry(MappingReadMachine &m, Datagram &d);
void MappingReadEnd(MappingReadMachine &m, Datagram &d);
void MappingReadError(MappingReadMachine &m, Datagram &d);
