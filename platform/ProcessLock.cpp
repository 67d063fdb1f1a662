#include "platform/ProcessLock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

std::string AccountName(uid_t uid) {
  const passwd *account = ::getpwuid(uid);
  return account ? std::string(account->pw_name) : "uid " + std::to_string(uid);
}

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
    if (struct stat process {}; ::stat(("/proc/" + pid).c_str(), &process) == 0) holder.account = AccountName(process.st_uid);
    break;
  }
  if (holder.account.empty()) holder.account = AccountName(file.st_uid);
  return holder;
}

using Fd = platform::UniqueFd;

// Makes the lock file, readable by all who may enter the folder (so that every process
// that may take the lock can open it) whatever the umask: an unnamed file given its mode
// first and then linked in under the name, so that no one ever sees it narrower (where
// the file system has no unnamed files, made under the name and given its mode at once).
// The mode is only ever set on a file made here, with this one link. -1 with errno
// EEXIST when the name is taken.
int MakeLockFile(int folderFd, const std::string &file) {
  const int unnamed = ::openat(folderFd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0644);
  if (unnamed >= 0) {
    Fd made(unnamed);
    if (::fchmod(made.fd, 0644) != 0) return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(made.fd);
    if (::linkat(AT_FDCWD, self.c_str(), folderFd, file.c_str(), AT_SYMLINK_FOLLOW) == 0) return made.Release();
    if (errno == EEXIST || errno != ENOENT) return -1;
    // No /proc: made under the name below.
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return -1;
  }
  Fd made(::openat(folderFd, file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (made.fd < 0) return -1;
  struct stat st {};
  if (::fstat(made.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return -1;
  if ((st.st_mode & 07777) != 0644 && ::fchmod(made.fd, 0644) != 0) return -1;
  return made.Release();
}

const char *KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISREG(mode)) return "a file";
  return "a special file";
}

int LockNow(int fd) {
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

} // namespace

std::string LockHolderText(const LockHolder &holder) {
  if (holder.pid <= 0) return holder.account.empty() ? "another process" : "another process of the user " + holder.account;
  const std::string inner =
      "process " + std::to_string(holder.pid) + (holder.account.empty() ? "" : ", user " + holder.account);
  return holder.program.empty() ? inner : holder.program + " (" + inner + ")";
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
  const std::string file = name + ".lock";
  const std::string path = folder + "/" + file;
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return fail(folder + " cannot be opened: " + std::strerror(errno));
  const bool root = ::geteuid() == 0;
  for (int attempt = 0;; ++attempt) {
    Fd fd(MakeLockFile(dir.fd, file));
    if (fd.fd < 0 && errno != EEXIST) return fail(path + " cannot be made: " + std::strerror(errno));
    if (fd.fd < 0) fd.fd = ::openat(dir.fd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int openErrno = errno;
    struct stat st {};
    const bool known = fd.fd >= 0 ? ::fstat(fd.fd, &st) == 0 : ::fstatat(dir.fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!known) {
      if (fd.fd < 0 && errno == ENOENT && attempt < 3) continue; // removed in between
      return fail(path + " cannot be opened: " + std::strerror(fd.fd < 0 ? openErrno : errno));
    }
    // What every member can open and lock. Root, which can open anything, holds the
    // entry to what the others need: a plain file with one name that all may read.
    const bool plain = fd.fd >= 0 && S_ISREG(st.st_mode);
    const bool usable = plain && (!root || (st.st_nlink == 1 && (st.st_mode & 0444) == 0444));
    if (usable || plain) {
      const int rc = LockNow(fd.fd);
      if (rc == EWOULDBLOCK) {
        *outcome = Outcome::Held;
        if (holder) *holder = FindHolder(st);
        return nullptr;
      }
      if (rc != 0) return fail(path + " cannot be locked: " + std::strerror(rc));
      if (usable) {
        *outcome = Outcome::Taken;
        return std::unique_ptr<ProcessLock>(new ProcessLock(path, fd.Release()));
      }
    }
    // Something put in the lock's place that the others cannot use (and, for a file,
    // that no process holds): root removes it and makes the lock anew.
    const std::string what = std::string(KindOf(st.st_mode)) + " of the user " + AccountName(st.st_uid);
    if (!root)
      return fail(path + " is " + what + " that cannot be used as a lock: have it removed (any quarn tool run by "
                  "root removes it)");
    if (attempt >= 3) return fail(path + " is " + what + " and keeps coming back: see who makes it");
    if (::unlinkat(dir.fd, file.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
      return fail(path + " is " + what + " and cannot be removed: " + std::strerror(errno));
  }
}

} // namespace platform
