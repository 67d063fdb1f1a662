#include "platform/host/HostStore.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/host/HostError.h"

namespace host {
namespace {

constexpr uint32_t kLockWaitMs = 5000;

// Root makes no file in a folder of another user: a file of root's there would lock its
// owner out of the host (and the owner could have planted what root writes through).
bool RootWritesInto(const std::string &folder) {
  if (::geteuid() != 0) return true;
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && st.st_uid == 0;
}

// Holds flock on the root's lock file for one operation. A fresh descriptor per
// operation makes the lock exclude other threads of this process as well. The file is
// opened read-only (flock needs no more), so that whoever may read the host may lock
// it; the wait is bounded.
class RootLock {
public:
  RootLock(const std::string &root, int mode) {
    const std::string path = root + "/host.lock";
    fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0 && errno == ENOENT && RootWritesInto(root))
      fd_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    const uint32_t start = platform::TickCount();
    while (::flock(fd_, mode | LOCK_NB) != 0) {
      const bool busy = errno == EWOULDBLOCK || errno == EINTR;
      if (!busy || platform::TickCount() - start >= kLockWaitMs) {
        error_ = busy ? kErrorTimeout : kErrorAccessDenied;
        ::close(fd_);
        fd_ = -1;
        return;
      }
      platform::SleepMs(5);
    }
  }
  ~RootLock() {
    if (fd_ >= 0) ::close(fd_); // closing the last descriptor releases the lock
  }
  bool Held() const { return fd_ >= 0; }
  uint32_t Error() const { return error_; }

private:
  int fd_ = -1;
  uint32_t error_ = kErrorAccessDenied;
};

// Only an absent document reads as empty. One that is there but cannot be read is an
// error: taking it for empty would let the next write replace every key and service
// with that one change.
uint32_t ReadDocument(const std::string &path, nlohmann::json *doc) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return kErrorRegistryIoFailed;
    *doc = nlohmann::json::object();
    return kErrorSuccess;
  }
  std::string text;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return kErrorRegistryIoFailed;
    }
    if (n == 0) break;
    text.append(chunk, size_t(n));
  }
  ::close(fd);
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return kErrorRegistryCorrupt;
  *doc = std::move(parsed);
  return kErrorSuccess;
}

// The rename is an entry of the folder: only syncing the folder makes it survive a
// crash. The document is already in place when this fails, so failing here is not
// reported as a failed update.
void SyncFolder(const std::string &folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

uint32_t WriteDocument(const std::string &path, const nlohmann::json &doc) {
  const size_t cut = path.find_last_of('/');
  if (!RootWritesInto(cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut))) return kErrorAccessDenied;
  const std::string temp = path + ".tmp";
  const std::string text = doc.dump(2) + "\n";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return kErrorAccessDenied;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return kErrorAccessDenied;
    }
    done += size_t(n);
  }
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return kErrorAccessDenied;
  }
  const size_t slash = path.find_last_of('/');
  SyncFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
  return kErrorSuccess;
}

} // namespace

HostStore::HostStore(std::string root) : root_(std::move(root)) {}

uint32_t HostStore::Read(nlohmann::json *doc) const {
  RootLock lock(root_, LOCK_SH);
  if (!lock.Held()) return lock.Error();
  return ReadDocument(DocumentPath(), doc);
}

uint32_t HostStore::Update(const std::function<uint32_t(nlohmann::json &)> &change) {
  RootLock lock(root_, LOCK_EX);
  if (!lock.Held()) return lock.Error();
  nlohmann::json doc;
  if (const uint32_t error = ReadDocument(DocumentPath(), &doc)) return error;
  if (const uint32_t error = change(doc)) return error;
  return WriteDocument(DocumentPath(), doc);
}

} // namespace host
