/*
 * Waits with poll for input on one descriptor; a negative descriptor gives false.
 */
#include "platform/Readiness.h"

#include <poll.h>

namespace platform {

bool WaitReadable(int fd, uint32_t timeoutMs) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, int(timeoutMs)) > 0;
}

} // namespace platform
