/*
 * A timed lock built from a flag, a plain mutex and a condition variable: Lock waits for the flag
 * to clear and then sets it, and Unlock clears it.
 */
#include "platform/Mutex.h"

#include <chrono>

namespace platform {

WaitResult Mutex::Lock(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  // Each call uses up one forced failure before any waiting, even when the lock is free.
  if (failCount_ > 0) {
    --failCount_;
    return WaitResult::Failed;
  }
  if (timeoutMs == kInfinite) {
    released_.wait(guard, [this] { return !held_; });
  } else if (!released_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return !held_; })) {
    return WaitResult::Timeout;
  }
  held_ = true;
  return WaitResult::Success;
}

void Mutex::Unlock() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    held_ = false;
  }
  released_.notify_one();
}

void Mutex::FailNextWaits(unsigned count) {
  std::lock_guard<std::mutex> guard(lock_);
  failCount_ = count;
}

} // namespace platform
