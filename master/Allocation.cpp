#include "master/Allocation.h"

#include <atomic>

namespace {
std::atomic<long> allowedBeforeFailure{-1};
}

bool AllocationAllowed() {
  long allowed = allowedBeforeFailure.load();
  while (allowed >= 0) {
    if (allowedBeforeFailure.compare_exchange_weak(allowed, allowed - 1))
      return allowed != 0; // the injected failure; injection ends with it
  }
  return true;
}

uint8_t *AllocateBytes(size_t size) {
  if (!AllocationAllowed()) return nullptr;
  return new (std::nothrow) uint8_t[size == 0 ? 1 : size]();
}

void FreeBytes(uint8_t *block) { delete[] block; }

void InjectAllocationFailure(long successes) { allowedBeforeFailure.store(successes); }
