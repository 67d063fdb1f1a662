// Auto-reset and manual-reset events, and waits on one or several of them with a
// time limit. An auto-reset event lets exactly one wait through per Set.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "platform/WaitResult.h"

namespace platform {

class Event {
public:
  enum class Reset { Auto, Manual };

  explicit Event(Reset mode = Reset::Auto, bool signalled = false);
  Event(const Event &) = delete;
  Event &operator=(const Event &) = delete;

  void Set();
  void Clear();
  WaitResult Wait(uint32_t timeoutMs = kInfinite);

private:
  friend struct AnyWait;
  const bool manual_;
  bool signalled_;
};

// Result of WaitAny: Success with the index of the first signalled event, or Timeout.
struct WaitAnyResult {
  WaitResult result;
  int index; // -1 unless result is Success
};

WaitAnyResult WaitAny(std::span<Event *const> events, uint32_t timeoutMs = kInfinite);

// Waits for `event` in short slices and runs `pump` between them, so that a window
// thread keeps handling its messages while it waits for a worker to end. Returns when
// the event is signalled, when `timeoutMs` has passed, or Failed if the pump says so.
WaitResult WaitPumping(Event &event, uint32_t timeoutMs, const std::function<bool()> &pump,
                       uint32_t sliceMs = 10);

} // namespace platform
