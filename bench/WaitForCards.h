// The benchmarks start timing only on a settled bus: this waits until the scan has found
// `cards` slaves and brought them to PREOP, for at most about 20 s.
#pragma once
#include <cstdint>
#include <cstdio>

#include "bus/BusSettled.h"
#include "master/BusMaster.h"
#include "platform/Clock.h"

inline bool WaitForCards(BusMaster &master, uint32_t cards) {
  for (int i = 0; i < 20000; ++i) {
    {
      platform::MutexGuard guard(*master.masterLock);
      if (master.slaveCount == cards && BusSettled(master)) return true;
    }
    platform::SleepMs(1);
  }
  std::fprintf(stderr, "the scan did not bring %u card(s) to PREOP\n", cards);
  return false;
}
