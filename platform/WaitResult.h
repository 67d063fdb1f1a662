// Outcome of a wait on a lock or an event, and the "wait for ever" limit.
#pragma once
#include <cstdint>

namespace platform {

enum class WaitResult { Success, Timeout, Failed };

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

} // namespace platform
