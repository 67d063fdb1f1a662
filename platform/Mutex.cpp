#include "platform/Mutex.h"

#include <chrono>

namespace platform {

WaitResult Mutex::Lock(uint32_t timeoutMs) {
  {
    std::lock_guard<std::mutex> guard(failLock_);
    if (failCount_ > 0) {
      --failCount_;
      return WaitResult::Failed;
    }
  }
  if (timeoutMs == kInfinite) {
    mutex_.lock();
    return WaitResult::Success;
  }
  if (mutex_.try_lock_for(std::chrono::milliseconds(timeoutMs))) return WaitResult::Success;
  return WaitResult::Timeout;
}

void Mutex::Unlock() { mutex_.unlock(); }

void Mutex::FailNextWaits(unsigned count) {
  std::lock_guard<std::mutex> guard(failLock_);
  failCount_ = count;
}

} // namespace platform
