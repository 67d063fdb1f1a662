// Allocation of the master's buffers. Failures can be injected so that the paths that
// handle an exhausted memory (error -12) are exercised by tests.
#pragma once
#include <cstddef>
#include <cstdint>

// A new zero-filled byte block, or null when memory is exhausted (or a failure is injected).
uint8_t *AllocateBytes(size_t size);
void FreeBytes(uint8_t *block);

// Lets `successes` allocations through, then fails the next one (and only that one).
// A negative count switches injection off.
void InjectAllocationFailure(long successes);
