// A lock held by one process for as long as it lives, taken without waiting: a lock
// file in a folder of LockFolder.h held with flock, so a process that dies releases it.
// The file is opened read-only (flock needs no more), and when the lock is held
// elsewhere the holder is found in the kernel's list of locks, so that the refusal can
// name it and its account.
//
// In a folder shared between accounts someone may put something else under a lock's
// name (a folder, a link, a file no one else may open) to block the adapter. Root
// removes such an entry, unless a process holds it, and takes the lock; anyone else is
// refused with the account that owns the entry. Root changes the mode only of a lock
// file it has just made itself.
#pragma once
#include <memory>
#include <string>

namespace platform {

struct LockHolder {
  int pid = 0;         // 0 when it could not be found
  std::string program; // its command name, when readable
  std::string account; // the account it runs as (else the lock file's owner), when known
};

// "quarnctl (process 1234, user alice)", or "another process (user alice)".
std::string LockHolderText(const LockHolder &holder);

class ProcessLock {
public:
  enum class Outcome { Taken, Held, Failed };

  ~ProcessLock();
  ProcessLock(const ProcessLock &) = delete;
  ProcessLock &operator=(const ProcessLock &) = delete;

  // Takes the lock `name` (letters, digits, '-', '_' and '.') in `folder`. Held: another
  // open file holds it (also one of this process), *holder says who. Failed: *error says why.
  static std::unique_ptr<ProcessLock> TryTake(const std::string &folder, const std::string &name, Outcome *outcome,
                                              LockHolder *holder = nullptr, std::string *error = nullptr);

  const std::string &Path() const { return path_; }

private:
  ProcessLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

} // namespace platform
