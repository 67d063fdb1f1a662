#include "master/Allocation.h"

#include <atomic>
#include <new>

namespace {
std::atomic<long> allowedBeforeFailure{-1};
}

uint8_t *AllocateBytes(size_t size) {
  long allowed = allowedBeforeFailure.load();
  while (allowed >= 0) {
    if (allowedBeforeFailure.compare_exchange_weak(allowed, allowed - 1)) {
      if (allowed == 0) return nullptr; // the injected failure; injection ends with it
      break;
    }
  }
  return new (std::nothrow) uint8_t[size == 0 ? 1 : size]();
}

void FreeBytes(uint8_t *block) { delete[] block; }

void InjectAllocationFailure(long successes) { allowedBeforeFailure.store(successes); }
