// Time sources: the 32-bit millisecond tick counter (monotonic, wrapping) and the
// high-resolution performance counter, plus sleeping and yielding.
#pragma once
#include <cstdint>
#include <functional>

namespace platform {

// Milliseconds since an arbitrary start, wrapping modulo 2^32. Differences are taken
// in unsigned 32-bit arithmetic by the callers.
uint32_t TickCount();

// Tests drive time by replacing the tick source; an empty function restores the clock.
void SetTickSource(std::function<uint32_t()> source);

// Performance counter and its frequency in counts per second.
uint64_t PerfCounter();
uint64_t PerfFrequency();

void SleepMs(uint32_t ms);
// Gives up the rest of the time slice (the equivalent of sleeping 0 ms).
void YieldThread();

} // namespace platform
