#include "platform/TtySpeed.h"

#include <cerrno>
#include <sys/ioctl.h>
// The kernel's own termios record: it carries the speed as a number, so that rates
// without a B-constant (56000, 128000) can be set. Not mixed with <termios.h> here.
#include <asm/termbits.h>

namespace platform {

int SetTtySpeed(int fd, uint32_t baud) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return errno;
  t.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ospeed = baud;
  t.c_ispeed = baud;
  return ::ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno;
}

uint32_t TtySpeed(int fd) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

} // namespace platform
