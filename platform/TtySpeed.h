// The speed of a terminal line in bit/s, any rate the driver can make (not only the
// standard ones), in both directions.
#pragma once
#include <cstdint>

namespace platform {

// 0 on success, else the errno of the failed call.
int SetTtySpeed(int fd, uint32_t baud);
// 0 when the line's speed cannot be read.
uint32_t TtySpeed(int fd);

} // namespace platform
