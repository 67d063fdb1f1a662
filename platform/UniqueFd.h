// A descriptor closed on every path out of the scope that opened it.
#pragma once
#include <unistd.h>

namespace platform {

struct UniqueFd {
  explicit UniqueFd(int f = -1) : fd(f) {}
  ~UniqueFd() {
    if (fd >= 0) ::close(fd);
  }
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  // Hands the descriptor over; the scope no longer closes it.
  int Release() {
    const int f = fd;
    fd = -1;
    return f;
  }
  int fd;
};

} // namespace platform
