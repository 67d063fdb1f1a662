/*
 * Moves raw bytes over a descriptor without blocking forever. Write keeps going until every byte
 * is out. Read waits up to a time limit and returns one chunk. Discard drains whatever is already
 * waiting.
 */
#include "sim/FdByteLine.h"

#include <cerrno>
#include <ctime>
#include <thread>
#include <poll.h>
#include <unistd.h>

namespace sim {

bool FdByteLine::Write(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    // An interrupted write is tried again; on EAGAIN it waits up to 100 ms for room and fails if
    // none comes.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 100) <= 0) return false;
      continue;
    }
    // A write of zero bytes counts as failure, so the loop cannot spin.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

size_t FdByteLine::Read(std::span<uint8_t> out, std::chrono::microseconds timeout) {
  if (out.empty()) return 0;
  const auto waitFor = [&] {
    // The limit is split into seconds and nanoseconds: 1500000 µs becomes 1 s and 500000000 ns. An
    // interrupted ppoll restarts with the full limit.
    const timespec limit{time_t(timeout.count() / 1000000), long(timeout.count() % 1000000) * 1000};
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do ready = ::ppoll(&p, 1, &limit, nullptr);
    while (ready < 0 && errno == EINTR);
    return ready > 0 ? p.revents : 0;
  };
  const short revents = short(waitFor());
  if (revents == 0) return 0;
  if (!(revents & POLLIN)) {
    // Nobody at the far end (a closed pseudo-terminal): as silent as a dead line, for
    // the whole time limit rather than at once.
    std::this_thread::sleep_for(timeout);
    return 0;
  }
  const ssize_t n = ::read(fd_, out.data(), out.size());
  // An error or end of file reads as nothing received.
  return n > 0 ? size_t(n) : 0;
}

void FdByteLine::Discard() {
  uint8_t scratch[256];
  pollfd p{fd_, POLLIN, 0};
  // Polls with no wait and reads 256-byte chunks until no input is pending or a read fails.
  while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
    if (::read(fd_, scratch, sizeof scratch) <= 0) break;
  }
}

} // namespace sim
