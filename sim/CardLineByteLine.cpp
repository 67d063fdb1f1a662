#include "sim/CardLineByteLine.h"

#include <cerrno>
#include <ctime>
#include <chrono>
#include <poll.h>
#include <thread>

namespace sim {

bool CardLineByteLine::Write(std::span<const uint8_t> bytes) { return line_->Send(bytes) == bytes.size(); }

size_t CardLineByteLine::Read(std::span<uint8_t> out, std::chrono::microseconds timeout) {
  if (const size_t n = line_->Receive(out)) return n;
  if (line_->Fd() < 0) {
    // A line that is down stays silent for the whole time, like an unplugged cable.
    std::this_thread::sleep_for(timeout);
    return 0;
  }
  // Bytes may come that the card's speed hears as nothing: it keeps listening.
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    const timespec limit{time_t(left.count() / 1000000), long(left.count() % 1000000) * 1000};
    pollfd p{line_->Fd(), POLLIN, 0};
    const int ready = ::ppoll(&p, 1, &limit, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    if (const size_t n = line_->Receive(out)) return n;
    if (!(p.revents & POLLIN)) {
      std::this_thread::sleep_until(end); // the other end is gone: silence
      return 0;
    }
  }
}

} // namespace sim
