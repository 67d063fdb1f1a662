/*
 * Counts the byte blocks currently allocated and can make one chosen allocation fail.
 */
#include "master/Allocation.h"

#include <atomic>

namespace {
std::atomic<long> allowedBeforeFailure{-1};
std::atomic<long> liveBlocks{0};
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
  uint8_t *block = new (std::nothrow) uint8_t[size == 0 ? 1 : size]();
  if (block) liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void FreeBytes(uint8_t *block) {
  if (block) liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  delete[] block;
}

long LiveByteBlocks() { return liveBlocks.load(); }

void InjectAllocationFailure(long successes) { allowedBeforeFailure.store(successes); }
