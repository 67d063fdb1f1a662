#include "platform/NamedEvent.h"

#include <cstdio>

#include "platform/LockFolder.h"
#include "platform/ProcessLock.h"

namespace platform {

NamedEvent::~NamedEvent() = default;

std::string NamedEvent::LockName(const std::string &name) {
  std::string file = "event-";
  for (const unsigned char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (plain) {
      file += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "_%02X", c);
      file += hex;
    }
  }
  return file;
}

std::unique_ptr<NamedEvent> NamedEvent::Create(const std::string &name, bool &alreadyExisted, std::string *error) {
  alreadyExisted = false;
  std::string why;
  // One test tool per machine is not a matter of who may capture: the user's own folder
  // will do when the system one is not open to them.
  const std::string folder = SharedLockFolder(false, &why);
  if (folder.empty()) {
    if (error) *error = why;
    return nullptr;
  }
  ProcessLock::Outcome outcome;
  std::unique_ptr<ProcessLock> lock = ProcessLock::TryTake(folder, LockName(name), &outcome, nullptr, error);
  if (outcome == ProcessLock::Outcome::Failed) return nullptr;
  alreadyExisted = outcome == ProcessLock::Outcome::Held;
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(lock)));
}

} // namespace platform
