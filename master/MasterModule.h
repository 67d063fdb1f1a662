// Program-wide master state: the one master slot and the MAC table entry it is bound to.
#pragma once
#include "master/BusMaster.h"
#include "platform/NetAdapter.h"

struct MasterModule {
  BusMaster *master = nullptr; // the single master slot; null until set up
  platform::MacAddress mainMac{};
  platform::MacAddress backupMac{}; // never configured: stays all-zero
};

MasterModule &Module();
