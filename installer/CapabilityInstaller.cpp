/*
 * Gives packet capture to one group's users through a helper program carrying cap_net_raw, not
 * through the tool's own programs. InstallCapabilities, as root, checks that a capture library
 * loads, copies the helper under a temporary name into a folder reached through root-only folders,
 * sets owner, group, mode and then the capability, renames it into place and inspects the result;
 * it then clears capabilities from the tool's programs, sets up the lock folder and its tmpfiles
 * entry and adds the sudo user to the group. RemoveCapabilities takes off the helper and the
 * entry. InstallThread and UninstallDriver run these for the window, report through the view and
 * keep driverInstalled_.
 */
#include "installer/CapabilityInstaller.h"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capture/HelperProtocol.h"
#include "installer/CaptureGroup.h"
#include "installer/StatusTexts.h"
#include "platform/UniqueFd.h"
#include "platform/LockFolder.h"
#include "platform/host/CaptureHelperFile.h"
#include "platform/host/FileCapabilities.h"

namespace installer {
namespace {

// The helper is written under this name and renamed over the real one only after its checks, so
// the real name never shows a half-written file.
constexpr const char *kNewHelperName = ".quarn-capture-helper.new";

// Only a probe: the first name that loads is closed again at once; an empty list, or none loading,
// gives false.
bool CaptureLibraryLoads(const std::vector<std::string> &names) {
  for (const std::string &name : names) {
    if (void *library = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
      ::dlclose(library);
      return true;
    }
  }
  return false;
}

using Fd = platform::UniqueFd;

// Opens path folder by folder from "/", never through a link, each folder root's and
// writable by no one else (a sticky one, such as /tmp, keeps others from moving root's
// entries). With create, missing folders are made 0755. -1 when one fails the test.
int OpenRootOnlyFolder(const std::string &path, bool create) {
  // Each folder is checked through the descriptor already open before its child is opened, and the
  // last one by RootOnlyFolder: for "/opt/q", "/" is checked before "opt" is opened, "opt" before
  // "q", then "q" itself.
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t at = 1;
  while (fd >= 0 && at < path.size()) {
    const size_t next = path.find('/', at);
    const std::string name = path.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next == std::string::npos ? path.size() : next + 1;
    // Empty parts from "//" or a trailing slash, and ".", are skipped.
    if (name.empty() || name == ".") continue;
    struct stat st {};
    const bool last = at >= path.size();
    if (::fstat(fd, &st) != 0 || st.st_uid != 0 || ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))) {
      ::close(fd);
      return -1;
    }
    // ".." would leave the folder just checked, so it ends the walk.
    if (name == ".." ) {
      ::close(fd);
      return -1;
    }
    // A mkdirat failure, such as an existing folder, is ignored: the openat below decides.
    if (create) ::mkdirat(fd, name.c_str(), 0755);
    const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = child;
    if (last && fd >= 0 && !platform::RootOnlyFolder(fd, false)) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// Takes every capability off a file in the folder, whatever its owner and link count
// (taking one away is always safe). True when there is none left or no file.
bool ClearFileIn(int folderFd, const std::string &name) {
  // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps a FIFO from blocking the open.
  const Fd file(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return errno == ENOENT || errno == ELOOP; // a link carries no capability
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return false;
  // Only a regular file is acted on; anything else counts as cleared.
  if (!S_ISREG(st.st_mode)) return true;
  if (host::ClearCapabilities(file.fd) != 0) return false;
  bool exact = false, any = false;
  // Read back, so that true means the file was seen to have none.
  return host::ReadHelperCapability(file.fd, &exact, &any) == 0 && !any;
}

// False also when the file cannot be opened or its capability cannot be read.
bool CarriesCapabilities(int folderFd, const std::string &name) {
  const Fd file(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return false;
  bool exact = false, any = false;
  return host::ReadHelperCapability(file.fd, &exact, &any) == 0 && any;
}

// Writes the helper from source into the folder under a temporary name: root's, the
// group's, 0750, cap_net_raw+ep (set last: a change of owner clears capabilities).
bool WriteHelper(int sourceFd, int folderFd, gid_t group) {
  ::unlinkat(folderFd, kNewHelperName, 0);
  // The unlink just before and O_EXCL together make this a new file, never one placed here
  // meanwhile; mode 0700 until the group is set.
  const Fd out(::openat(folderFd, kNewHelperName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (out.fd < 0) return false;
  char buffer[65536];
  // Copies in 64 KiB pieces, retrying reads and writes cut short by a signal and writing on after
  // a short write; a read error or a write of 0 fails.
  for (;;) {
    const ssize_t got = ::read(sourceFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.fd, buffer + done, size_t(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
  }
  // fsync before the capability, so the contents are on disk before the file is marked.
  if (::fchown(out.fd, 0, group) != 0 || ::fchmod(out.fd, 0750) != 0 || ::fsync(out.fd) != 0) return false;
  // The capability goes only onto a file that is as it must be: root's, the group's,
  // 0750, with this one name.
  struct stat st {};
  // An st_nlink of 1 means no other name shares the file that gets the capability.
  if (::fstat(out.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_gid != group ||
      (st.st_mode & 07777) != 0750 || st.st_nlink != 1)
    return false;
  return host::SetHelperCapability(out.fd) == 0;
}

std::string UserName(uid_t uid) {
  const passwd *account = ::getpwuid(uid);
  // getpwuid may not find the uid; then "uid N" is shown instead.
  return account ? account->pw_name : "uid " + std::to_string(uid);
}

} // namespace

// Each path lies under root, so the same code works on a tree other than /.
std::string MachineLayout::HelperFolder() const { return root + capture::kLocalHelperFolder; }

std::vector<std::string> MachineLayout::HelperFolders() const {
  std::vector<std::string> folders;
  for (const char *folder : capture::kHelperFolders) folders.push_back(root + folder);
  return folders;
}

std::string MachineLayout::LockFolder() const { return root + platform::kSystemLockFolder; }

std::string MachineLayout::TmpfilesEntry() const { return root + "/etc/tmpfiles.d/quarn.conf"; }

CapabilityInstaller::CapabilityInstaller(std::string programFolder, InstallerView &view,
                                         std::vector<std::string> captureLibraries, MachineLayout layout)
    : programFolder_(std::move(programFolder)), view_(view), captureLibraries_(std::move(captureLibraries)),
      layout_(std::move(layout)) {}

bool CapabilityInstaller::HelperInstalled() const {
  // The one the tool would run: the first folder that has a helper.
  for (const std::string &folder : layout_.HelperFolders()) {
    // A present but broken helper in an earlier folder gives false without looking at later
    // folders.
    const host::HelperFileState state = host::InspectHelperFile(folder, capture::kHelperName, layout_.group);
    if (state.present) return state.installed;
  }
  return false;
}

std::vector<std::string> CapabilityInstaller::Report() const {
  std::vector<std::string> lines;
  for (const std::string &folder : layout_.HelperFolders()) {
    const host::HelperFileState state = host::InspectHelperFile(folder, capture::kHelperName, layout_.group);
    if (!state.present) continue;
    const std::string path = folder + "/" + capture::kHelperName;
    // A helper that fails inspection ends the report, as HelperInstalled would not look past it.
    if (!state.installed) {
      lines.push_back("capture helper: " + state.problem + " (not used; install again)");
      return lines;
    }
    lines.push_back("capture helper: " + path + ", root:" + layout_.group + " 0750, " + host::kHelperCapabilityText);
    const std::string user = UserName(::getuid());
    // Root needs no helper; otherwise mayRun decides, and a user only listed in the group file
    // joined it after this login began.
    if (::geteuid() == 0)
      lines.push_back("this user (" + user + "): root, captures without the helper");
    else if (state.mayRun)
      lines.push_back("this user (" + user + "): may capture (member of the group " + layout_.group + ")");
    else if (ListedMember(user, layout_.group))
      lines.push_back("this user (" + user + "): member of the group " + layout_.group +
                      " since this login began: log in again to capture");
    else
      lines.push_back("this user (" + user + "): may not capture: not in the group " + layout_.group +
                      " (sudo KDXdrv_Ins --install as this user adds it; then log in again)");
    return lines;
  }
  lines.push_back("capture helper: not installed (sudo KDXdrv_Ins --install)");
  return lines;
}

void CapabilityInstaller::Start() {
  // With no helper found, the window's initial texts and disabled uninstall stay as they are.
  if (HelperInstalled()) {
    driverInstalled_ = true;
    view_.SetInstallText(kButtonReinstall);
    view_.SetStatus(kStatusInstalled);
    view_.EnableUninstall(true);
  }
}

InstallResult CapabilityInstaller::InstallCapabilities() {
  // Reset at each attempt, so neither reports an earlier one.
  addedUser_.clear();
  failureReason_.clear();
  // Each step returns its own result at the first failure and stops; what earlier steps did is not
  // undone, except the temporary file.
  if (::geteuid() != 0 || !host::MaySetFileCapabilities()) return InstallResult::PrivilegeNotObtained;
  if (!CaptureLibraryLoads(captureLibraries_)) return InstallResult::DriverNotCopied;
  // The helper must be a regular file opened by its own name in the program folder, not through a
  // link.
  const Fd source(::open((programFolder_ + "/" + capture::kHelperName).c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat sourceStat {};
  if (source.fd < 0 || ::fstat(source.fd, &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode))
    return InstallResult::DriverNotCopied;
  const Fd folder(OpenRootOnlyFolder(layout_.HelperFolder(), true));
  if (folder.fd < 0) return InstallResult::ManagerNotOpened;
  if (!EnsureGroup(layout_.group, &failureReason_)) return InstallResult::ServiceNotCreated;
  gid_t group = 0;
  if (!host::CaptureGroupId(layout_.group, &group)) return InstallResult::ServiceNotCreated;
  // An installed helper may have been linked elsewhere since: that other name must not
  // keep the capability when the new file takes this one.
  if (!ClearFileIn(folder.fd, capture::kHelperName)) return InstallResult::ServiceNotOpened;
  if (!WriteHelper(source.fd, folder.fd, group)) {
    ::unlinkat(folder.fd, kNewHelperName, 0);
    return InstallResult::ServiceNotStarted;
  }
  // The rename replaces the helper name in one step; on failure the temporary file is removed so
  // no stray copy keeps the capability.
  if (::renameat(folder.fd, kNewHelperName, folder.fd, capture::kHelperName) != 0) {
    ::unlinkat(folder.fd, kNewHelperName, 0);
    return InstallResult::ServiceNotStarted;
  }
  // Inspected again by path, as the tool will find it.
  if (!host::InspectHelperFile(layout_.HelperFolder(), capture::kHelperName, layout_.group).installed)
    return InstallResult::ServiceBusy;
  // Earlier versions gave the tool's programs capabilities; they need none now.
  if (const Fd programs(::open(programFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); programs.fd >= 0)
    for (const std::string &name : kCapturePrograms) ClearFileIn(programs.fd, name);
  // The system lock folder: root's, open to the group, sticky (made again at each boot
  // from the entry below); one made before by root's tool without the group is repaired.
  const std::string locks = layout_.LockFolder();
  ::mkdir(locks.c_str(), 0700);
  // If the chown fails the mode stays as mkdir or an earlier run left it; 01770 gives root and the
  // group full access with the sticky bit.
  if (const Fd lockFd(::open(locks.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); lockFd.fd >= 0) {
    if (::fchown(lockFd.fd, 0, group) == 0) ::fchmod(lockFd.fd, 01770);
  }
  if (const Fd etc(OpenRootOnlyFolder(layout_.root + "/etc/tmpfiles.d", true)); etc.fd >= 0) {
    // The entry has tmpfiles make the folder at boot with the mode, owner and group set above.
    std::ofstream entry(layout_.TmpfilesEntry(), std::ios::trunc);
    entry << "# The lock folder of the Quarn test tool: one master per adapter.\n"
          << "D " << platform::kSystemLockFolder << " 1770 root " << layout_.group << " -\n";
  }
  // Only the user who ran sudo is added, and only when not already listed; addedUser_ names them
  // for the caller.
  if (const std::string user = SudoUser(); !user.empty() && !ListedMember(user, layout_.group)) {
    if (AddToGroup(user, layout_.group)) addedUser_ = user;
  }
  return InstallResult::Success;
}

bool CapabilityInstaller::AnythingToRemove() const {
  if (const Fd folder(::open(layout_.HelperFolder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      folder.fd >= 0) {
    struct stat st {};
    // Any entry under the helper name counts, even a link, since fstatat with AT_SYMLINK_NOFOLLOW
    // does not follow it.
    if (::fstatat(folder.fd, capture::kHelperName, &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  }
  if (const Fd programs(::open(programFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); programs.fd >= 0)
    for (const std::string &name : kCapturePrograms)
      if (CarriesCapabilities(programs.fd, name)) return true;
  return false;
}

RemoveResult CapabilityInstaller::RemoveCapabilities() const {
  if (::geteuid() != 0 || !host::MaySetFileCapabilities()) return RemoveResult::PrivilegeNotObtained;
  const std::string path = layout_.HelperFolder();
  struct stat st {};
  // Without the helper folder nothing there is removed, but the programs are still cleared.
  if (::lstat(path.c_str(), &st) == 0) {
    const Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.fd < 0) return RemoveResult::ManagerNotOpened;
    // Capabilities are taken off both names before any unlink, so another hard link to the file
    // keeps none once the name goes.
    if (!ClearFileIn(folder.fd, capture::kHelperName) || !ClearFileIn(folder.fd, kNewHelperName))
      return RemoveResult::ServiceNotStopped;
    if (CarriesCapabilities(folder.fd, capture::kHelperName)) return RemoveResult::ServiceNotDeleted;
    // Already gone counts as removed.
    if (::unlinkat(folder.fd, capture::kHelperName, 0) != 0 && errno != ENOENT) return RemoveResult::DriverNotDeleted;
    ::unlinkat(folder.fd, kNewHelperName, 0);
    ::rmdir(path.c_str()); // only when empty
  }
  if (const Fd programs(::open(programFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); programs.fd >= 0) {
    for (const std::string &name : kCapturePrograms)
      if (!ClearFileIn(programs.fd, name)) return RemoveResult::ServiceNotStopped;
  }
  ::unlink(layout_.TmpfilesEntry().c_str());
  return RemoveResult::Success;
}

bool CapabilityInstaller::InstallThread() {
  // Runs on the worker thread; each view call is moved to the window thread by the view.
  view_.EnableInstall(false);
  view_.EnableUninstall(false);
  view_.SetStatus(kStatusInstalling);
  const InstallResult result = InstallCapabilities();
  const bool installed = result == InstallResult::Success;
  if (installed) {
    view_.SetInstallText(kButtonReinstall);
    view_.EnableUninstall(true);
    view_.SetStatus(kStatusInstallDone);
    driverInstalled_ = true;
  } else {
    view_.SetStatus(InstallFailureText(result));
  }
  view_.EnableInstall(true);
  // A failed attempt leaves driverInstalled_ as it was, so uninstall returns to its state before
  // the attempt.
  view_.EnableUninstall(driverInstalled_);
  return installed;
}

bool CapabilityInstaller::UninstallDriver() {
  // With nothing installed and nothing left to clear, it returns false and changes no text.
  if (!driverInstalled_ && !AnythingToRemove()) return false;
  view_.SetStatus(kStatusUninstalling);
  const RemoveResult result = RemoveCapabilities();
  if (result != RemoveResult::Success) {
    view_.SetStatus(RemoveFailureText(result));
    return false;
  }
  driverInstalled_ = HelperInstalled(); // the package's helper, which only the package removes
  // Uninstall stays off even when a helper in another folder remains.
  view_.EnableUninstall(false);
  view_.SetStatus(kStatusUninstallDone);
  view_.SetInstallText(kButtonInstall);
  return true;
}

} // namespace installer
