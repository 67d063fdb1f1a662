#include "capture/CaptureOpen.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture/DescriptorPassing.h"
#include "capture/EtherCatSocket.h"
#include "capture/HelperProtocol.h"
#include "capture/InterfaceCheck.h"

namespace capture {
namespace {

// The helper does a handful of system calls; anything longer is a hung helper.
constexpr int kAnswerWaitMs = 5000;

OpenedCapture Failure(CaptureFailure kind, std::string message) {
  OpenedCapture out;
  out.failure = kind;
  out.message = std::move(message);
  return out;
}

// Moves a descriptor of ours to `lowest` or above (close-on-exec), closing the old one.
// With descriptor 0, 1 or 2 closed by whoever started us, a new one would take its
// place: the capture socket would receive what is printed, and the helper's
// descriptor would collide with the channel's place in the helper.
int ClearOf(int fd, int lowest) {
  if (fd < 0 || fd >= lowest) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
  ::close(fd);
  return moved;
}

OpenedCapture OpenAsRoot(const std::string &interfaceName) {
  const CheckedInterface checked = CheckInterface(interfaceName);
  if (checked.problem != InterfaceProblem::None) return Failure(CaptureFailure::Refused, checked.message);
  std::string error;
  OpenedCapture out;
  out.fd = ClearOf(OpenEtherCatSocket(checked.index, &error), STDERR_FILENO + 1);
  if (out.fd < 0) return Failure(CaptureFailure::Refused, "cannot open the capture on " + interfaceName + ": " + error);
  return out;
}

// Runs the helper from its open file, with the channel as its descriptor 3 and no
// environment; the child calls nothing but async-signal-safe system calls.
pid_t StartHelper(int helperFd, int channel, const std::string &interfaceName) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::dup2(channel, kHelperChannelFd) < 0) ::_exit(127);
  char *argv[] = {const_cast<char *>(kHelperName), const_cast<char *>(interfaceName.c_str()), nullptr};
  char *envp[] = {nullptr};
  ::syscall(SYS_execveat, helperFd, "", argv, envp, AT_EMPTY_PATH);
  ::_exit(127);
}

void Reap(pid_t pid, bool answered) {
  int status = 0;
  if (!answered) ::kill(pid, SIGKILL); // our own child, which did not answer in time
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

} // namespace

std::string NotInGroupMessage() {
  return std::string("capturing needs membership of the group \"") + kCaptureGroup +
         "\": run \"sudo KDXdrv_Ins --install\" as this user (it adds the user who runs it with sudo to the "
         "group), or have an administrator add you with \"sudo gpasswd -a USER " + kCaptureGroup +
         "\"; then log in again";
}

std::string NotInstalledMessage() {
  return std::string("the capture helper ") + kHelperName + " is not installed (looked in " + kHelperFolders[0] +
         " and " + kHelperFolders[1] + "): install it with \"sudo KDXdrv_Ins --install\", or run as root";
}

std::string InstalledHelperPath() {
  for (const char *folder : kHelperFolders) {
    const std::string path = std::string(folder) + "/" + kHelperName;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return path;
  }
  return {};
}

OpenedCapture OpenCapture(const std::string &interfaceName) {
  if (::geteuid() == 0) return OpenAsRoot(interfaceName);
  const std::string path = InstalledHelperPath();
  if (path.empty()) return Failure(CaptureFailure::NotInstalled, NotInstalledMessage());
  return RunHelper(path, interfaceName);
}

OpenedCapture RunHelper(const std::string &path, const std::string &interfaceName) {
  // Above the channel's place, so that placing the channel moves neither.
  const int helper = ClearOf(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC), kHelperChannelFd + 1);
  if (helper < 0) {
    if (errno == EACCES) return Failure(CaptureFailure::NotInGroup, NotInGroupMessage());
    return Failure(CaptureFailure::Failed, path + " cannot be opened: " + std::strerror(errno));
  }
  // Checked on the file that will run: a helper someone else could have written is not run.
  struct stat st {};
  if (::fstat(helper, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    ::close(helper);
    return Failure(CaptureFailure::NotInstalled,
                   path + " is not a root-owned program that only root may change: not run. " + NotInstalledMessage());
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    ::close(helper);
    return Failure(CaptureFailure::Failed, std::string("socket pair: ") + std::strerror(errno));
  }
  pair[0] = ClearOf(pair[0], kHelperChannelFd + 1);
  pair[1] = ClearOf(pair[1], kHelperChannelFd + 1);
  if (pair[0] < 0 || pair[1] < 0) {
    ::close(helper);
    if (pair[0] >= 0) ::close(pair[0]);
    if (pair[1] >= 0) ::close(pair[1]);
    return Failure(CaptureFailure::Failed, std::string("socket pair: ") + std::strerror(errno));
  }
  // The child's end must survive the exec: dup2 onto descriptor 3 clears close-on-exec.
  const pid_t pid = StartHelper(helper, pair[1], interfaceName);
  ::close(pair[1]);
  ::close(helper);
  if (pid < 0) {
    ::close(pair[0]);
    return Failure(CaptureFailure::Failed, std::string("cannot start the capture helper: ") + std::strerror(errno));
  }
  pollfd ready{pair[0], POLLIN, 0};
  int polled;
  do polled = ::poll(&ready, 1, kAnswerWaitMs);
  while (polled < 0 && errno == EINTR);
  Answer answer;
  const bool answered = polled > 0 && ReceiveAnswer(pair[0], &answer);
  ::close(pair[0]);
  Reap(pid, polled > 0);
  if (answer.fd >= 0) {
    OpenedCapture out;
    out.fd = ClearOf(answer.fd, STDERR_FILENO + 1);
    return out;
  }
  if (!answered) {
    // A helper that cannot be executed (mode 0750, group quarn) fails in the child.
    if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0 && errno == EACCES)
      return Failure(CaptureFailure::NotInGroup, NotInGroupMessage());
    return Failure(CaptureFailure::Failed, "the capture helper " + path + " gave no answer");
  }
  return Failure(CaptureFailure::Refused, answer.text);
}

} // namespace capture
