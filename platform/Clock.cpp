/*
 * Supplies a millisecond tick from CLOCK_MONOTONIC unless a test has installed its own source,
 * plus a nanosecond performance counter and sleep and yield helpers. The installed function lives
 * behind a mutex, and an atomic flag lets the usual path skip that mutex.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <time.h>

namespace platform {
namespace {

std::mutex sourceLock;
std::function<uint32_t()> customSource;
std::atomic<bool> hasCustomSource{false};

uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

} // namespace

uint32_t TickCount() {
  // The acquire load pairs with the release store in SetTickSource; the function is re-checked
  // under the lock because it may have been cleared in between.
  if (hasCustomSource.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(sourceLock);
    if (customSource) return customSource();
  }
  // Truncating the millisecond count to 32 bits makes the tick wrap about every 49.7 days.
  return uint32_t(MonotonicNs() / 1000000u);
}

void SetTickSource(std::function<uint32_t()> source) {
  std::lock_guard<std::mutex> guard(sourceLock);
  customSource = std::move(source);
  hasCustomSource.store(bool(customSource), std::memory_order_release);
}

uint64_t PerfCounter() { return MonotonicNs(); }
uint64_t PerfFrequency() { return 1000000000u; }

void SleepMs(uint32_t ms) {
  // A zero sleep yields instead, the same as YieldThread.
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void YieldThread() { std::this_thread::yield(); }

} // namespace platform
