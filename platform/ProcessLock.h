// A lock held by one process for as long as it lives, taken without waiting: a lock
// file in a folder of LockFolder.h held with flock, so a process that dies releases it.
// The file is opened read-only (flock needs no more), and when the lock is held
// elsewhere the holder is found in the kernel's list of locks, so that the refusal can
// name it.
#pragma once
#include <memory>
#include <string>

namespace platform {

struct LockHolder {
  int pid = 0;         // 0 when it could not be found
  std::string program; // its command name, when readable
};

// "quarnctl (process 1234)", or "another process".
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
