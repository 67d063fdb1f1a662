// A named event that several processes can create, such as the single-instance event
// of the test tool. Only its existence is used: creating it tells whether it existed
// already. It is a ProcessLock held for as long as the event lives, in the shared lock
// folder (LockFolder.h), so a process that dies releases it and no user outside the
// capture group can hold it or plant its file.
#pragma once
#include <memory>
#include <string>

#include "platform/ProcessLock.h"

namespace platform {



class NamedEvent {
public:
  ~NamedEvent();
  NamedEvent(const NamedEvent &) = delete;
  NamedEvent &operator=(const NamedEvent &) = delete;

  // The event, with alreadyExisted telling whether this or another process holds it
  // already (then the caller's handle holds nothing). Null, with *error saying why,
  // when no lock folder can be used or the lock file cannot be opened.
  static std::unique_ptr<NamedEvent> Create(const std::string &name, bool &alreadyExisted,
                                            std::string *error = nullptr);

  // The lock file's name for an event name: characters outside [A-Za-z0-9-] become
  // '_' and their hex code, so distinct names stay distinct.
  static std::string LockName(const std::string &name);

private:
  explicit NamedEvent(std::unique_ptr<ProcessLock> lock) : lock_(std::move(lock)) {}
  std::unique_ptr<ProcessLock> lock_;
};

} // namespace platform
