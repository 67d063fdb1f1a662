#include "platform/LockFolder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

void Tell(std::string *why, std::string text) {
  if (why) *why = std::move(text);
}

// A folder of the user's: opened without following a link, owned by this user and
// writable by no one else. Created 0700 when missing.
bool OwnFolder(const std::string &path, std::string *why) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    Tell(why, path + " cannot be created");
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    Tell(why, path + " is not a folder");
    return false;
  }
  struct stat st {};
  const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
  ::close(fd);
  if (!ours) Tell(why, path + " belongs to another user or others may write it: not used for locks");
  return ours;
}

} // namespace

bool RootOnlyFolder(int folderFd, bool allowGroupWrite) {
  struct stat st {};
  if (folderFd < 0 || ::fstat(folderFd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) return false;
  if (st.st_mode & S_IWOTH) return false;
  return allowGroupWrite || !(st.st_mode & S_IWGRP);
}

std::string SystemLockFolder(std::string *why) {
  const char *path = kSystemLockFolder;
  if (::geteuid() == 0 && ::mkdir(path, 0755) == 0) {
    // The capture group's members make their lock files here too.
    if (const group *g = ::getgrnam("quarn"); g && ::chown(path, 0, g->gr_gid) == 0) ::chmod(path, 01770);
  }
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    Tell(why, std::string(path) + " is missing");
    return {};
  }
  const bool trusted = RootOnlyFolder(fd, true);
  const bool usable = trusted && ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
  ::close(fd);
  if (!trusted) Tell(why, std::string(path) + " is not root's or others may write it: not used for locks");
  if (trusted && !usable) Tell(why, std::string(path) + " is not open to this user");
  return usable ? path : std::string();
}

std::string UserLockFolder(std::string *why) {
  if (const char *dir = std::getenv("QUARN_LOCK_DIR"); dir && *dir) return OwnFolder(dir, why) ? dir : std::string();
  if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    const std::string path = std::string(runtime) + "/quarn";
    if (OwnFolder(path, nullptr)) return path;
  }
  const std::string path = "/tmp/quarn-" + std::to_string(::geteuid());
  return OwnFolder(path, why) ? path : std::string();
}

std::string SharedLockFolder(std::string *why) {
  if (const char *dir = std::getenv("QUARN_LOCK_DIR"); dir && *dir) return UserLockFolder(why);
  std::string systemWhy;
  if (std::string folder = SystemLockFolder(&systemWhy); !folder.empty()) return folder;
  return UserLockFolder(why);
}

} // namespace platform
