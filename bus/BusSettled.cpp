/*
 * Reports whether the bus has settled, using the master's busy flags and each slave's error flag
 * or reached state.
 */
#include "bus/BusSettled.h"

#include "bus/AlState.h"
#include "bus/BusSlave.h"
#include "master/BusMaster.h"

bool SlaveSettled(const BusSlave &s) {
  // The error bit is stripped first, so a status of 0x12 meets a requested PreOp of 2.
  return s.errorFlag || (!s.reconfigure && AlStateWithoutError(s.currentState) == s.requestedState);
}

bool BusSettled(const BusMaster &master) {
  if (master.scanBusy || master.configBusy || master.slaveCount == 0) return false;
  for (uint32_t i = 0; i < master.slaveCount; ++i)
    if (!SlaveSettled(master.slaves[i])) return false;
  return true;
}
