// Waiting until a 32-bit word in memory changes, and waking the threads that wait on it.
// A thread that hands a result to one particular waiter writes the word and wakes it;
// only the threads waiting on that word wake, however many others wait elsewhere.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/WaitResult.h"

namespace platform {

// Waits while `word` holds `seen`, for at most `timeoutMs`. Success when woken or when the
// word no longer holds `seen`, Timeout when the time passed; the caller reads the word
// again either way (wake-ups may come without a change).
WaitResult WaitWhileWord(const std::atomic<uint32_t> &word, uint32_t seen, uint32_t timeoutMs);

// Wakes every thread waiting on `word`. Harmless when nobody waits, and also when the
// word's storage has been given up since it was written: the address is only a key.
void WakeWordWaiters(const std::atomic<uint32_t> &word);

// Makes the next `count` waits report Failed, so that callers' failure paths can be tested.
void FailNextWordWaits(unsigned count);

} // namespace platform
