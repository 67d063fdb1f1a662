/*
 * Events keep their signal flag under one lock and one condition variable shared by the whole
 * process, so that one wait can cover several events. Set raises the flag and wakes every waiter,
 * and each waiter rescans its own events and sleeps again if none is set. WaitPumping repeats
 * short Waits and calls the pump between them.
 */
#include "platform/Event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Clock.h"

namespace platform {

// All events share one lock and one condition variable. A wait-any over several events
// needs a single place to sleep on; the program has few events and few waiters, so the
// extra wake-ups cost nothing worth a more elaborate scheme.
struct AnyWait {
  static std::mutex &Lock() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable &Cond() {
    static std::condition_variable c;
    return c;
  }
  // Takes the signal under the shared lock: an auto-reset event is cleared here, so only one
  // waiter gets through, while a manual one stays set until Clear.
  static bool TryTake(Event &e) {
    if (!e.signalled_) return false;
    if (!e.manual_) e.signalled_ = false;
    return true;
  }
  static void SetSignalled(Event &e, bool value) { e.signalled_ = value; }
};

Event::Event(Reset mode, bool signalled) : manual_(mode == Reset::Manual), signalled_(signalled) {}

void Event::Set() {
  {
    std::lock_guard<std::mutex> guard(AnyWait::Lock());
    AnyWait::SetSignalled(*this, true);
  }
  // notify_all rather than notify_one: waiters on unrelated events sleep on this same condition
  // variable, and a single wake-up could reach one of them instead.
  AnyWait::Cond().notify_all();
}

void Event::Clear() {
  std::lock_guard<std::mutex> guard(AnyWait::Lock());
  AnyWait::SetSignalled(*this, false);
}

WaitResult Event::Wait(uint32_t timeoutMs) {
  Event *one[] = {this};
  return WaitAny(one, timeoutMs).result;
}

WaitAnyResult WaitAny(std::span<Event *const> events, uint32_t timeoutMs) {
  if (events.empty()) return {WaitResult::Failed, -1};
  std::unique_lock<std::mutex> lock(AnyWait::Lock());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Lower indices win: with events 0 and 2 both set, index 0 is returned and event 2 keeps its
    // signal.
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i] && AnyWait::TryTake(*events[i])) return {WaitResult::Success, int(i)};
    if (timeoutMs == kInfinite) {
      AnyWait::Cond().wait(lock);
    } else if (AnyWait::Cond().wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last scan after the deadline, so a Set that lands just as the wait times out is not
      // lost.
      for (size_t i = 0; i < events.size(); ++i)
        if (events[i] && AnyWait::TryTake(*events[i])) return {WaitResult::Success, int(i)};
      return {WaitResult::Timeout, -1};
    }
  }
}

WaitResult WaitPumping(Event &event, uint32_t timeoutMs, const std::function<bool()> &pump,
                       uint32_t sliceMs) {
  const uint64_t start = PerfCounter();
  const uint64_t freq = PerfFrequency();
  for (;;) {
    uint32_t slice = sliceMs;
    if (timeoutMs != kInfinite) {
      const uint64_t elapsedMs = (PerfCounter() - start) * 1000u / freq;
      if (elapsedMs >= timeoutMs) return event.Wait(0);
      // The last slice is cut to the time that remains: with a 25 ms limit, 10 ms slices and 20 ms
      // gone, it is 5 ms.
      slice = uint32_t(std::min<uint64_t>(sliceMs, timeoutMs - elapsedMs));
    }
    const WaitResult r = event.Wait(slice);
    if (r != WaitResult::Timeout) return r;
    if (pump && !pump()) return WaitResult::Failed;
  }
}

} // namespace platform
