// Creating, starting, reserving, releasing and destroying the one master.
#pragma once
#include "master/BusMaster.h"
#include "platform/NetAdapter.h"

// Builds the master for the chosen adapter's MAC; 0 or the error of SetUpMaster. A
// previous master is cleared first; -4 when its slaves could not be cleared (it stays).
int InitMasterModule(const platform::MacAddress &adapterMac);
// 0, or -12 with everything built so far released.
int SetUpMaster(BusMaster &master, uint32_t index, const platform::MacAddress *mainMac,
                const platform::MacAddress *backupMac);
// Starts the worker thread and enters Idle; 0 or the thread creation error.
int StartMasterThread(BusMaster &master);
// Reserves the master for the application: 0 with `master` set, or -4, -16, -19, -5.
int RequestMaster(BusMaster *&master);
int EnterOperation(BusMaster &master);
void ReleaseMaster(BusMaster &master);
// Stops the worker thread (keeping the calling window responsive), frees the slaves,
// the datagram buffers and the device slot. The record can then be built again.
void ClearMaster(BusMaster &master);
void ClearSlaves(BusMaster &master);

// Worker thread creation can be made to fail, for the failure path of StartMasterThread.
void InjectThreadStartFailure(int error);
// The starting thread pauses this long once the worker exists, as if it lost the processor.
void InjectThreadStartPause(uint32_t ms);
