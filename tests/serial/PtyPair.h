// A pseudo-terminal pair for serial port tests: the test holds the far end (as the
// device at the other end of a serial cable would) and names the near end as a COM port.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

class PtyPair {
public:
  PtyPair() {
    far_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128] = {};
    if (far_ < 0 || ::grantpt(far_) != 0 || ::unlockpt(far_) != 0 || ::ptsname_r(far_, name, sizeof name) != 0) return;
    nearPath_ = name;
    // Kept open so that the line does not hang up between two opens of the port.
    keep_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  ~PtyPair() {
    if (keep_ >= 0) ::close(keep_);
    HangUp();
  }
  PtyPair(const PtyPair &) = delete;
  PtyPair &operator=(const PtyPair &) = delete;

  const std::string &NearPath() const { return nearPath_; }
  int NearFd() const { return keep_; }

  void Send(const std::vector<uint8_t> &bytes) {
    if (!bytes.empty()) (void)!::write(far_, bytes.data(), bytes.size());
  }
  // What arrives at the far end until the line has been quiet for quietMs.
  std::vector<uint8_t> Receive(int quietMs = 150) {
    std::vector<uint8_t> got;
    for (;;) {
      pollfd p{far_, POLLIN, 0};
      if (::poll(&p, 1, quietMs) <= 0) return got;
      uint8_t chunk[512];
      const ssize_t n = ::read(far_, chunk, sizeof chunk);
      if (n <= 0) return got;
      got.insert(got.end(), chunk, chunk + n);
    }
  }
  // The far end goes away, as a device that is unplugged.
  void HangUp() {
    if (keep_ >= 0) ::close(keep_);
    keep_ = -1;
    if (far_ >= 0) ::close(far_);
    far_ = -1;
  }

private:
  int far_ = -1;
  int keep_ = -1;
  std::string nearPath_;
};
