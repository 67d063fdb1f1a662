/*
 * Manages the capture group with the system's own tools. EnsureGroup accepts an existing group
 * only when its id is below the person range and otherwise creates one with groupadd --system.
 * SudoUser accepts SUDO_USER only when that account's uid equals SUDO_UID and lies in the person
 * range. AddToGroup runs gpasswd only when ListedMember does not already find the user, then
 * checks again. Every tool goes through RunTool: fork, silence stdin and stdout, execve a fixed
 * path with a fixed PATH.
 */
#include "installer/CaptureGroup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace installer {
namespace {

// Runs a system tool quietly, without our environment. True when it exits with 0.
bool RunTool(const char *path, const char *const *args) {
  // A failed fork counts as the tool failing.
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // In the child, stdin and stdout go to /dev/null while stderr stays as it is; when /dev/null
    // cannot be opened, the child keeps the inherited descriptors.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
    }
    // The tool's whole environment is this one PATH, so no variable of the caller reaches it.
    char *envp[] = {const_cast<char *>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
    ::execve(path, const_cast<char *const *>(args), envp);
    ::_exit(127);
  }
  int status = 0;
  // Interrupted waits are retried; any other error loses the child's status and counts as failure.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool EnsureGroup(const std::string &group, std::string *why) {
  if (const struct group *g = ::getgrnam(group.c_str())) {
    // For example, gid 998 is accepted as a system group, while gid 1000 is refused because its
    // members would get the capture.
    if (g->gr_gid < kFirstPersonId) return true;
    if (why)
      *why = "a group " + group + " is there already as an ordinary group (id " + std::to_string(g->gr_gid) +
             "), not a system one: its members would all get the capture. Rename or remove it (groupmod -n, "
             "groupdel), then install again";
    return false;
  }
  const char *args[] = {"groupadd", "--system", group.c_str(), nullptr};
  // The lookup is repeated so that an exit of 0 without a visible group still fails.
  if (RunTool("/usr/sbin/groupadd", args) && ::getgrnam(group.c_str())) return true;
  if (why) *why = "the system group " + group + " cannot be made (groupadd --system failed)";
  return false;
}

std::string SudoUser() {
  const char *name = std::getenv("SUDO_USER");
  const char *uid = std::getenv("SUDO_UID");
  if (!name || !*name || !uid || !*uid) return {};
  const passwd *account = ::getpwnam(name);
  char *end = nullptr;
  const unsigned long id = std::strtoul(uid, &end, 10);
  // strtoul must consume all of SUDO_UID, so "1000x" stops at 'x' and is rejected; a name whose
  // uid differs from SUDO_UID is rejected too.
  if (!account || *end != '\0' || account->pw_uid != id) return {};
  // For example, uid 0 or 65534 gives an empty name, so nobody is added to the group.
  if (account->pw_uid < kFirstPersonId || account->pw_uid > kLastPersonId) return {};
  return account->pw_name;
}

bool ListedMember(const std::string &user, const std::string &group) {
  const struct group *g = ::getgrnam(group.c_str());
  if (!g) return false;
  // An account whose primary group is this one counts as a member, although gr_mem does not list
  // it.
  if (const passwd *account = ::getpwnam(user.c_str()); account && account->pw_gid == g->gr_gid) return true;
  for (char **member = g->gr_mem; member && *member; ++member)
    if (user == *member) return true;
  return false;
}

bool AddToGroup(const std::string &user, const std::string &group) {
  // An account that is already a member needs no tool run, so a repeated installation succeeds at
  // once.
  if (ListedMember(user, group)) return true;
  const char *args[] = {"gpasswd", "-a", user.c_str(), group.c_str(), nullptr};
  // Success needs both gpasswd's exit 0 and the membership actually being listed afterwards.
  return RunTool("/usr/bin/gpasswd", args) && ListedMember(user, group);
}

} // namespace installer
