#include "platform/ProcessLock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {
namespace {

bool PlainName(const std::string &name) {
  if (name.empty() || name[0] == '.') return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.'))
      return false;
  return true;
}

// The process holding a flock on the file, from /proc/locks ("1: FLOCK ADVISORY WRITE
// PID MAJ:MIN:INODE 0 EOF").
LockHolder FindHolder(const struct stat &file) {
  LockHolder holder;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, id;
    if (!(fields >> number >> kind) || kind != "FLOCK") continue;
    if (!(fields >> advisory)) continue;
    if (advisory == "->") continue; // a waiter, not the holder
    if (!(fields >> mode >> pid >> id)) continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(id.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (inode != file.st_ino || major != ::major(file.st_dev) || minor != ::minor(file.st_dev)) continue;
    holder.pid = std::atoi(pid.c_str());
    std::ifstream comm("/proc/" + pid + "/comm");
    std::getline(comm, holder.program);
    break;
  }
  return holder;
}

} // namespace

std::string LockHolderText(const LockHolder &holder) {
  if (holder.pid <= 0) return "another process";
  return (holder.program.empty() ? std::string("process ") : holder.program + " (process ") +
         std::to_string(holder.pid) + (holder.program.empty() ? "" : ")");
}

ProcessLock::~ProcessLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<ProcessLock> ProcessLock::TryTake(const std::string &folder, const std::string &name,
                                                  Outcome *outcome, LockHolder *holder, std::string *error) {
  *outcome = Outcome::Failed;
  auto fail = [&](std::string text) -> std::unique_ptr<ProcessLock> {
    if (error) *error = std::move(text);
    return nullptr;
  };
  if (folder.empty()) return fail("no folder for the lock " + name);
  if (!PlainName(name)) return fail("not a lock name: " + name);
  const std::string path = folder + "/" + name + ".lock";
  // Readable by all who may enter the folder, so that every process that may take the
  // lock can open it; no one needs to write it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return fail(path + " cannot be opened: " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(path + " is not a plain file");
  }
  if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0644) ::fchmod(fd, 0644); // against a narrow umask
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int saved = errno;
    ::close(fd);
    if (saved != EWOULDBLOCK) return fail(path + " cannot be locked: " + std::strerror(saved));
    *outcome = Outcome::Held;
    if (holder) *holder = FindHolder(st);
    return nullptr;
  }
  *outcome = Outcome::Taken;
  return std::unique_ptr<ProcessLock>(new ProcessLock(path, fd));
}

} // namespace platform
