#include "platform/LockFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

void Tell(std::string *why, std::string text) {
  if (why) *why = std::move(text);
}

using Fd = platform::UniqueFd;

// A folder of the user's: opened without following a link, owned by this user and
// writable by no one else. Created 0700 when missing, if create.
bool OwnFolder(const std::string &path, std::string *why, bool create = true) {
  if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    Tell(why, path + " cannot be created: " + std::strerror(errno));
    return false;
  }
  const Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.fd < 0) {
    Tell(why, path + " is not a folder");
    return false;
  }
  struct stat st {};
  const bool ours =
      ::fstat(folder.fd, &st) == 0 && st.st_uid == ::geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
  if (!ours) Tell(why, path + " belongs to another user or others may write it: not used for locks");
  return ours;
}

// The home folder of this process's account, from the account database (not $HOME).
std::string HomeFolder() {
  const passwd *account = ::getpwuid(::geteuid());
  return account && account->pw_dir && account->pw_dir[0] == '/' ? account->pw_dir : std::string();
}

std::string RepairText() {
  return std::string("repair it with \"sudo KDXdrv_Ins --install\", or as root: install -d -o root -g ") + kLockGroup +
         " -m 1770 " + kSystemLockFolder + " (any quarn tool run by root repairs it too)";
}

// Root makes the folder when missing and gives it its owner and mode: root and the
// capture group, 1770. Without the group only root captures: root:root 0755.
void MakeOrRepairAsRoot(const char *path) {
  const group *g = ::getgrnam(kLockGroup);
  const gid_t gid = g ? g->gr_gid : 0;
  const mode_t mode = g ? 01770 : 0755;
  if (::mkdir(path, 0700) != 0 && errno != EEXIST) return;
  const Fd folder(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // Only a real folder is repaired; a link or a file in its place stays refused.
  if (folder.fd < 0 || ::fstat(folder.fd, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (st.st_uid != 0 || st.st_gid != gid) {
    if (::fchown(folder.fd, 0, gid) != 0) return;
  }
  if ((st.st_mode & 07777) != mode) ::fchmod(folder.fd, mode);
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
  if (::geteuid() == 0) MakeOrRepairAsRoot(path);
  const Fd folder(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.fd < 0) {
    Tell(why, std::string("the lock folder ") + path + (errno == ENOENT ? " is missing" : " is not a folder") + ": " +
                  RepairText());
    return {};
  }
  struct stat st {};
  const bool trusted = RootOnlyFolder(folder.fd, true) && ::fstat(folder.fd, &st) == 0 &&
                       // Group-writable only with the sticky bit: else a member could remove
                       // another's lock file and take the adapter under a running master.
                       (!(st.st_mode & S_IWGRP) || (st.st_mode & S_ISVTX));
  const bool usable = trusted && ::faccessat(folder.fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
  if (!trusted) {
    Tell(why, std::string("the lock folder ") + path + " is not root's or others may write it: " + RepairText());
  } else if (!usable) {
    const group *g = ::getgrgid(st.st_gid);
    const std::string owner = g ? std::string(g->gr_name) : std::to_string(st.st_gid);
    Tell(why, std::string("the lock folder ") + path + " (group " + owner + ") is not open to this user: " +
                  (std::string(owner) == kLockGroup ? "this user is not in the group " + owner + " (log in again after joining it)"
                                                    : RepairText()));
  }
  return usable ? path : std::string();
}

std::string UserLockFolder(std::string *why) {
  if (const char *dir = std::getenv(kTestLockFolderVariable); dir && *dir) return OwnFolder(dir, why) ? dir : std::string();
  if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    const std::string path = std::string(runtime) + "/quarn";
    if (OwnFolder(path, nullptr)) return path;
  }
  // The login's runtime folder, made by root for this account alone.
  if (const std::string runtime = "/run/user/" + std::to_string(::geteuid()); OwnFolder(runtime, nullptr, false)) {
    if (const std::string path = runtime + "/quarn"; OwnFolder(path, nullptr)) return path;
  }
  const std::string home = HomeFolder();
  if (home.empty() || !OwnFolder(home, nullptr, false)) {
    Tell(why, "this account has neither a runtime folder nor a home folder of its own for its locks");
    return {};
  }
  const std::string cache = home + "/.cache";
  if (!OwnFolder(cache, why)) return {};
  const std::string path = cache + "/quarn";
  return OwnFolder(path, why) ? path : std::string();
}

std::string SharedLockFolder(bool captureHelperInstalled, std::string *why) {
  if (const char *dir = std::getenv(kTestLockFolderVariable); dir && *dir) {
    if (captureHelperInstalled) {
      Tell(why, std::string(kTestLockFolderVariable) +
                    " is set: it is for tests on machines without the capture helper, and would let other users' "
                    "masters use the same adapter; unset it");
      return {};
    }
    return UserLockFolder(why);
  }
  std::string systemWhy;
  if (std::string folder = SystemLockFolder(&systemWhy); !folder.empty()) return folder;
  // Root's folder must be the system one; so must everyone's when other users capture.
  if (::geteuid() == 0 || captureHelperInstalled) {
    Tell(why, systemWhy);
    return {};
  }
  return UserLockFolder(why);
}

} // namespace platform
