// An unnamed lock with a timed or unlimited wait that reports success, time-out or failure.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/WaitResult.h"

namespace platform {

class Mutex {
public:
  Mutex() = default;
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;

  WaitResult Lock(uint32_t timeoutMs = kInfinite);
  void Unlock();

  // Makes the next `count` waits report Failed, so that callers' failure paths can be tested.
  void FailNextWaits(unsigned count);

private:
  // A flag under a plain lock and a condition variable rather than a timed mutex: the
  // thread sanitizer cannot follow timed mutex waits and would report false races.
  std::mutex lock_;
  std::condition_variable released_;
  bool held_ = false;
  unsigned failCount_ = 0;
};

// Holds a Mutex for a scope once Lock succeeded.
class MutexGuard {
public:
  explicit MutexGuard(Mutex &m, uint32_t timeoutMs = kInfinite) : m_(m), result_(m.Lock(timeoutMs)) {}
  ~MutexGuard() {
    if (result_ == WaitResult::Success) m_.Unlock();
  }
  MutexGuard(const MutexGuard &) = delete;
  MutexGuard &operator=(const MutexGuard &) = delete;
  bool Locked() const { return result_ == WaitResult::Success; }
  WaitResult Result() const { return result_; }

private:
  Mutex &m_;
  WaitResult result_;
};

} // namespace platform
