// quarn-capture-helper INTERFACE: the one program that holds cap_net_raw. It checks the
// interface name, opens the EtherCAT socket on that interface alone, hands it to its
// caller over the Unix socket that the caller left as descriptor 3, and exits. It reads
// no environment, loads no plugins and takes no other argument.
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "capture/DescriptorPassing.h"
#include "capture/EtherCatSocket.h"
#include "capture/HelperProtocol.h"
#include "capture/InterfaceCheck.h"

namespace {

bool ChannelIsUnixSocket(int fd) {
  int domain = 0;
  socklen_t size = sizeof domain;
  return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_UNIX;
}

void Say(const char *text) {
  if (::write(2, text, std::strlen(text)) < 0) return;
}

// Descriptors 0 to 2 open (on /dev/null where they were closed), so that the socket it
// opens never takes the place of one the helper or the kernel writes to.
bool StandardDescriptorsOpen() {
  for (;;) {
    const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    if (fd > STDERR_FILENO) {
      ::close(fd);
      return true;
    }
    // It took the place of a closed 0, 1 or 2: it stays there while the helper runs.
  }
}

} // namespace

int main(int argc, char **argv) {
  if (!StandardDescriptorsOpen()) return 2;
  const int channel = capture::kHelperChannelFd;
  if (!ChannelIsUnixSocket(channel)) {
    Say("quarn-capture-helper: run by Quarn_Test and quarnctl only (no answer channel)\n");
    return 2;
  }
  if (argc != 2) {
    capture::SendAnswer(channel, -1, "the capture helper takes exactly one interface name");
    return 2;
  }
  const capture::CheckedInterface checked = capture::CheckInterface(argv[1]);
  if (checked.problem != capture::InterfaceProblem::None) {
    capture::SendAnswer(channel, -1, checked.message);
    return 1;
  }
  std::string error;
  const int fd = capture::OpenEtherCatSocket(checked.index, &error);
  if (fd < 0) {
    capture::SendAnswer(channel, -1, "cannot open the capture on " + std::string(argv[1]) + ": " + error);
    return 1;
  }
  const bool sent = capture::SendAnswer(channel, fd, "");
  ::close(fd);
  return sent ? 0 : 1;
}
