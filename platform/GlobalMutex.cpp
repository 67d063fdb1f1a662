/*
 * Named mutexes that span processes: each name maps to a lock file, opened once. Lock first takes
 * an in-process Mutex, then an exclusive flock on that file, polling because flock has no timed
 * wait; Unlock releases both.
 */
#include "platform/GlobalMutex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/Clock.h"

namespace platform {

std::string GlobalMutex::LockFolder() {
  if (const char *dir = std::getenv("QUARN_LOCK_DIR"); dir && *dir) return dir;
  if (access("/run/lock", W_OK) == 0) return "/run/lock";
  return "/tmp";
}

std::string GlobalMutex::PathForName(const std::string &name) {
  std::string file = "quarn-";
  for (unsigned char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_';
    if (plain) {
      file += char(c);
    } else {
      char hex[4];
      // For example '/' becomes "%2F", so no name adds a path separator; '%' is escaped too, so
      // the mapping stays one-to-one.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      file += hex;
    }
  }
  return LockFolder() + "/" + file + ".lock";
}

GlobalMutex::GlobalMutex(const std::string &name) : name_(name), path_(PathForName(name)) {
  // O_NOFOLLOW: the lock folder may be shared between users; never follow a planted link.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
}

GlobalMutex::~GlobalMutex() {
  if (fd_ >= 0) ::close(fd_);
}

WaitResult GlobalMutex::Lock(uint32_t timeoutMs) {
  if (fd_ < 0) return WaitResult::Failed;
  // Timed from before the thread lock, so both waits share one time limit.
  const uint64_t start = PerfCounter();
  const WaitResult local = local_.Lock(timeoutMs);
  if (local != WaitResult::Success) return local;
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return WaitResult::Success;
    // Any other error gives up and releases the thread lock, so it is not left held.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      local_.Unlock();
      return WaitResult::Failed;
    }
    const uint64_t elapsedMs = (PerfCounter() - start) * 1000u / PerfFrequency();
    if (timeoutMs != kInfinite && elapsedMs >= timeoutMs) {
      local_.Unlock();
      return WaitResult::Timeout;
    }
    SleepMs(1);
  }
}

void GlobalMutex::Unlock() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  local_.Unlock();
}

} // namespace platform
