// The EtherCAT master record, bound to one adapter: the bus state (slaves, state
// machines, datagrams), its worker thread, and the locks and events that coordinate the
// worker with the window thread and the callers of the request interface.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "bus/MasterMachine.h"
#include "master/Datagram.h"
#include "master/ListNode.h"
#include "master/MasterCounters.h"
#include "master/MasterDevice.h"
#include "platform/Event.h"
#include "platform/Mutex.h"
#include "platform/NetAdapter.h"
#include "platform/Thread.h"

struct BusSlave;

enum class MasterPhase : uint32_t { Unbound = 0, Idle = 1, Operation = 2 };

inline constexpr uint32_t kRingSize = 32;
inline constexpr uint32_t kMaxQueueBytes = 11250; // datagram data queued per pass
inline constexpr uint32_t kMaxBusyMachines = 16;

struct BusMaster {
  uint32_t index = 0;
  uint32_t reserved = 0; // guarded by the module lock
  std::unique_ptr<platform::Mutex> masterLock;
  MasterDevice device;
  const platform::MacAddress *mainMac = nullptr; // the MAC an offered adapter must have
  std::unique_ptr<platform::Mutex> deviceLock;
  MasterMachine masterMachine;
  Datagram fsmDatagram; // "master-fsm"
  std::atomic<MasterPhase> phase{MasterPhase::Unbound};
  BusSlave *slaves = nullptr;
  uint32_t slaveCount = 0;
  BusSlave *dcRefSlave = nullptr;
  // Written by the worker thread, read by the window's timer without a lock.
  std::atomic<uint32_t> scanBusy{0};
  // Ring position of a slave whose SII EEPROM a caller is writing (-1: none): the scan
  // does not read that SII meanwhile. Guarded by the master lock.
  int32_t siiHeldPosition = -1;
  uint32_t allowScan = 1;
  std::unique_ptr<platform::Mutex> scanLock;
  std::unique_ptr<platform::Event> scanEvent;
  std::atomic<uint32_t> configBusy{0};
  std::unique_ptr<platform::Mutex> configLock;
  std::unique_ptr<platform::Event> busyChangeEvent;
  ListNode datagramQueue;
  uint32_t datagramIndex = 0;
  Datagram externalRing[kRingSize]; // "ext-0" .. "ext-31"
  uint32_t ringRead = 0;
  uint32_t ringWrite = 0;
  uint32_t maxQueueSize = kMaxQueueBytes;
  BusSlave *nextFsmSlave = nullptr;
  ListNode busyFsmList;
  uint32_t busyFsmCount = 0;
  uint32_t debugLevel = 0;
  std::unique_ptr<platform::Thread> thread;
  std::unique_ptr<platform::Event> wakeEvent;
  std::unique_ptr<platform::Event> threadExitEvent;
  std::atomic<uint32_t> stopFlag{0}; // also read by waiting request callers
  uint32_t idleWaitMs = 1;
  std::unique_ptr<platform::Mutex> ioLock;
  std::unique_ptr<platform::Event> requestEvent;
  // Set by a caller that queued a request: ends the worker thread's idle wait at once,
  // so that the request starts in the next pass. (wakeEvent keeps its one meaning: stop.)
  std::unique_ptr<platform::Event> workEvent;
  // Counted by the worker thread, read by anyone (see MasterCounters.h).
  MasterCounters counters;
};
