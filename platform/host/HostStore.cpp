#include "platform/host/HostStore.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

#include "platform/host/HostError.h"

namespace host {
namespace {

// Holds flock on the root's lock file for one operation. A fresh descriptor per
// operation makes the lock exclude other threads of this process as well.
class RootLock {
public:
  RootLock(const std::string &root, int mode) {
    fd_ = ::open((root + "/host.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    while (::flock(fd_, mode) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~RootLock() {
    if (fd_ >= 0) ::close(fd_); // closing the last descriptor releases the lock
  }
  bool Held() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

uint32_t ReadDocument(const std::string &path, nlohmann::json *doc) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *doc = nlohmann::json::object();
    return kErrorSuccess;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return kErrorRegistryCorrupt;
  *doc = std::move(parsed);
  return kErrorSuccess;
}

uint32_t WriteDocument(const std::string &path, const nlohmann::json &doc) {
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
  return kErrorSuccess;
}

} // namespace

HostStore::HostStore(std::string root) : root_(std::move(root)) {}

uint32_t HostStore::Read(nlohmann::json *doc) const {
  RootLock lock(root_, LOCK_SH);
  if (!lock.Held()) return kErrorAccessDenied;
  return ReadDocument(DocumentPath(), doc);
}

uint32_t HostStore::Update(const std::function<uint32_t(nlohmann::json &)> &change) {
  RootLock lock(root_, LOCK_EX);
  if (!lock.Held()) return kErrorAccessDenied;
  nlohmann::json doc;
  if (const uint32_t error = ReadDocument(DocumentPath(), &doc)) return error;
  if (const uint32_t error = change(doc)) return error;
  return WriteDocument(DocumentPath(), doc);
}

} // namespace host
