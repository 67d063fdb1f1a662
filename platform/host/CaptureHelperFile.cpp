/*
 * Checks whether the capture helper file is in place as installed and whether this process may run
 * it. InspectHelperFile fills a HelperFileState step by step and writes the first failing check
 * into problem: presence, then the folder, then the file opened relative to that folder for its
 * type, owner, link count, mode, group and capability. InspectMachineCapture applies it to the
 * installed helper path and turns the result into the text a user gets.
 */
#include "platform/host/CaptureHelperFile.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "capture/CaptureOpen.h"
#include "capture/HelperProtocol.h"
#include "platform/LockFolder.h"
#include "platform/host/FileCapabilities.h"

namespace host {

// On an unknown group *gid is left untouched.
bool CaptureGroupId(const std::string &group, gid_t *gid) {
  const struct group *g = ::getgrnam(group.c_str());
  if (!g) return false;
  *gid = g->gr_gid;
  return true;
}

bool ProcessInGroup(gid_t gid) {
  // Root or a matching effective group answers at once, without reading the supplementary list.
  if (::geteuid() == 0 || ::getegid() == gid) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // The second call may return fewer entries than counted, or -1; the loop runs over what it got.
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[size_t(i)] == gid) return true;
  return false;
}

HelperFileState InspectHelperFile(const std::string &folder, const std::string &name, const std::string &group) {
  HelperFileState state;
  const std::string path = folder + "/" + name;
  struct stat seen {};
  // lstat looks at a link itself, so a link at the path counts as present, and mayRun comes from
  // that entry's group.
  if (::lstat(path.c_str(), &seen) != 0) {
    state.problem = path + " is missing";
    return state;
  }
  state.present = true;
  state.group = seen.st_gid;
  state.mayRun = ProcessInGroup(seen.st_gid);
  // The folder is opened without following a link, and the file is then opened relative to that
  // descriptor, so the same folder is both checked and used.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const bool folderTrusted = platform::RootOnlyFolder(folderFd, false);
  // O_PATH: a user outside the group may not read the file, but may still learn why it
  // does not count as installed.
  const int fd = folderFd < 0 ? -1 : ::openat(folderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  // The file descriptor stays valid after its folder's descriptor is closed.
  if (folderFd >= 0) ::close(folderFd);
  if (!folderTrusted) {
    if (fd >= 0) ::close(fd);
    state.problem = folder + " is not a folder that only root may change";
    return state;
  }
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    state.problem = path + " is not a plain file";
    return state;
  }
  gid_t wanted = 0;
  const bool groupKnown = CaptureGroupId(group, &wanted);
  // Only the first failing check is reported; the group check also fails when the group does not
  // exist on this machine.
  if (st.st_uid != 0) {
    state.problem = path + " is not root's";
  } else if (st.st_nlink != 1) {
    state.problem = path + " has " + std::to_string(st.st_nlink) + " links";
  } else if ((st.st_mode & 07777) != 0750) {
    state.problem = path + " does not have mode 0750";
  } else if (!groupKnown || st.st_gid != wanted) {
    state.problem = path + " does not belong to the group " + group;
  }
  // Read through the open file's own name in /proc, which needs no read permission.
  bool exact = false, any = false;
  // The capability is read only once every other check passed; exact means the set equals the
  // helper's, any means the file carries some capability.
  if (state.problem.empty()) {
    if (ReadHelperCapabilityOfPath("/proc/self/fd/" + std::to_string(fd), &exact, &any) != 0)
      state.problem = "the capability of " + path + " cannot be read";
    else if (!exact)
      state.problem = path + (any ? " carries other capabilities than " : " lacks the capability ") +
                      kHelperCapabilityText;
  }
  ::close(fd);
  // Installed only when no check left a problem.
  state.installed = state.problem.empty(); // a helper whose capability is not exactly ours has a problem
  return state;
}

MachineCapture InspectMachineCapture() {
  MachineCapture out;
  out.path = capture::InstalledHelperPath();
  if (out.path.empty()) {
    out.refusal = capture::NotInstalledMessage();
    return out;
  }
  // The folder is everything before the last slash of the helper path.
  const std::string folder = out.path.substr(0, out.path.rfind('/'));
  out.state = InspectHelperFile(folder, capture::kHelperName, capture::kCaptureGroup);
  // A missing or wrong helper is reported before group membership; notInGroup is set only for an
  // installed helper.
  if (!out.state.installed) {
    out.refusal = out.state.problem + ": " + capture::NotInstalledMessage();
  } else if (!out.state.mayRun) {
    out.notInGroup = true;
    out.refusal = capture::NotInGroupMessage();
  }
  return out;
}

} // namespace host
