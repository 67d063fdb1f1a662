// A named event that several processes can create, such as the single-instance event
// of the test tool. Only its existence is used: creating it tells whether it existed
// already. It is backed by a lock file held with flock for as long as the event lives,
// so a process that dies releases it.
#pragma once
#include <memory>
#include <string>

namespace platform {

class NamedEvent {
public:
  ~NamedEvent();
  NamedEvent(const NamedEvent &) = delete;
  NamedEvent &operator=(const NamedEvent &) = delete;

  // The event, with alreadyExisted telling whether this or another process holds it
  // already (then the caller's handle refers to the existing one and holds nothing).
  // Null when the lock file cannot be opened.
  static std::unique_ptr<NamedEvent> Create(const std::string &name, bool &alreadyExisted);

  const std::string &Path() const { return path_; }

private:
  NamedEvent(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

} // namespace platform
