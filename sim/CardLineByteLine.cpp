#include "sim/CardLineByteLine.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <thread>

namespace sim {

bool CardLineByteLine::Write(std::span<const uint8_t> bytes) { return line_->Send(bytes) == bytes.size(); }

size_t CardLineByteLine::Read(std::span<uint8_t> out, uint32_t timeoutMs) {
  if (const size_t n = line_->Receive(out)) return n;
  if (line_->Fd() < 0) {
    // A line that is down stays silent for the whole time, like an unplugged cable.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return 0;
  }
  pollfd p{line_->Fd(), POLLIN, 0};
  if (::poll(&p, 1, int(timeoutMs)) <= 0) return 0;
  return line_->Receive(out);
}

} // namespace sim
