// Allocation of the master's buffers and objects. Failures can be injected so that the
// paths that handle an exhausted memory (error -12) are exercised by tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

// False when the next allocation is to fail (an injected failure).
bool AllocationAllowed();

// A new zero-filled byte block, or null when memory is exhausted (or a failure is injected).
uint8_t *AllocateBytes(size_t size);
void FreeBytes(uint8_t *block);
// Byte blocks allocated and not yet freed: a master set up and cleared again must leave
// this where it was, or a window that reconnects for a shift grows without end.
long LiveByteBlocks();

// A new object, or null when memory is exhausted (or a failure is injected).
template <typename T, typename... Args> std::unique_ptr<T> AllocateObject(Args &&...args) {
  if (!AllocationAllowed()) return nullptr;
  return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

// Lets `successes` allocations through, then fails the next one (and only that one).
// A negative count switches injection off.
void InjectAllocationFailure(long successes);
