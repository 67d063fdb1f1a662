#include "platform/NamedEvent.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/GlobalMutex.h"

namespace platform {

NamedEvent::~NamedEvent() {
  if (fd_ >= 0) ::close(fd_); // releases the lock, if this handle held it
}

std::unique_ptr<NamedEvent> NamedEvent::Create(const std::string &name, bool &alreadyExisted) {
  alreadyExisted = false;
  const std::string path = GlobalMutex::PathForName("event:" + name);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  // Each open has its own lock, so this also tells a second creation in the same
  // process that the event exists.
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EWOULDBLOCK) {
      ::close(fd);
      return nullptr;
    }
    alreadyExisted = true;
    ::close(fd);
    return std::unique_ptr<NamedEvent>(new NamedEvent(path, -1));
  }
  return std::unique_ptr<NamedEvent>(new NamedEvent(path, fd));
}

} // namespace platform
