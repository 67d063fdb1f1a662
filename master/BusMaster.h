// The EtherCAT master record, bound to one adapter. It owns the datagram queue, the
// device slot and the locks that guard them.
#pragma once
#include <cstdint>

#include "master/ListNode.h"
#include "master/MasterDevice.h"
#include "platform/Mutex.h"
#include "platform/NetAdapter.h"

struct BusMaster {
  uint32_t index = 0;
  platform::Mutex masterLock;
  MasterDevice device;
  const platform::MacAddress *mainMac = nullptr; // the MAC an offered adapter must have
  platform::Mutex deviceLock;
  ListNode datagramQueue;
  uint32_t datagramIndex = 0;
  uint32_t debugLevel = 0;
  platform::Mutex ioLock;
};
