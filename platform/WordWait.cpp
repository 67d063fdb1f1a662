#include "platform/WordWait.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the word must be a plain 32-bit word");

std::atomic<unsigned> failCount{0};

long Futex(const std::atomic<uint32_t> &word, int op, uint32_t value, const timespec *timeout) {
  // The kernel only compares and keys on the address; it never writes the word.
  auto *address = const_cast<uint32_t *>(reinterpret_cast<const uint32_t *>(&word));
  return ::syscall(SYS_futex, address, op | FUTEX_PRIVATE_FLAG, value, timeout, nullptr, 0);
}

} // namespace

WaitResult WaitWhileWord(const std::atomic<uint32_t> &word, uint32_t seen, uint32_t timeoutMs) {
  for (unsigned n = failCount.load(); n > 0;)
    if (failCount.compare_exchange_weak(n, n - 1)) return WaitResult::Failed;
  if (word.load(std::memory_order_acquire) != seen) return WaitResult::Success;
  timespec limit{};
  limit.tv_sec = time_t(timeoutMs / 1000);
  limit.tv_nsec = long(timeoutMs % 1000) * 1000000L;
  if (Futex(word, FUTEX_WAIT, seen, timeoutMs == kInfinite ? nullptr : &limit) == 0) return WaitResult::Success;
  switch (errno) {
  case EAGAIN: // the word had already changed
  case EINTR:  // a signal: the caller looks at the word again
    return WaitResult::Success;
  case ETIMEDOUT:
    return WaitResult::Timeout;
  default:
    return WaitResult::Failed;
  }
}

void WakeWordWaiters(const std::atomic<uint32_t> &word) { Futex(word, FUTEX_WAKE, INT_MAX, nullptr); }

void FailNextWordWaits(unsigned count) { failCount.store(count); }

} // namespace platform
