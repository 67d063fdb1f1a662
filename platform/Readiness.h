// Waiting until a file descriptor (a capture, a socket) has something to read.
#pragma once
#include <cstdint>

namespace platform {

// True when `fd` became readable within `timeoutMs`; false on time-out or error.
bool WaitReadable(int fd, uint32_t timeoutMs);

} // namespace platform
