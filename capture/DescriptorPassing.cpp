/*
 * Sends and receives the helper's one answer, a short text and at most one descriptor, as a single
 * sendmsg/recvmsg with an SCM_RIGHTS control message. An empty text goes out as a single zero
 * byte, which ReceiveAnswer turns back into an empty text.
 */
#include "capture/DescriptorPassing.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace capture {

bool SendAnswer(int channel, int fd, std::string_view text) {
  // The receiver's buffer is also kMaxAnswerText bytes, so a longer text would be cut there
  // anyway.
  if (text.size() > kMaxAnswerText) text = text.substr(0, kMaxAnswerText);
  char byte = 0;
  iovec io{};
  // A message carrying a descriptor needs at least one byte of data.
  io.iov_base = text.empty() ? &byte : const_cast<char *>(text.data());
  io.iov_len = text.empty() ? 1 : text.size();
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  }
  ssize_t sent;
  do sent = ::sendmsg(channel, &message, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  // Only a send of every data byte counts as success.
  return sent == ssize_t(io.iov_len);
}

bool ReceiveAnswer(int channel, Answer *answer) {
  *answer = Answer{};
  char text[kMaxAnswerText];
  iovec io{text, sizeof text};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  // Room for more than one descriptor, so that extra ones are received and closed
  // rather than lost in a truncated control message.
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do got = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
  while (got < 0 && errno == EINTR);
  // Zero means the peer closed without sending.
  if (got <= 0) return false;
  for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // Each descriptor takes sizeof(int) bytes past a header of CMSG_LEN(0); example: CMSG_LEN(0)
    // plus 8 bytes holds 2.
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      if (answer->fd < 0)
        answer->fd = fd;
      else
        ::close(fd);
    }
  }
  answer->text.assign(text, size_t(got));
  if (answer->text.size() == 1 && answer->text[0] == '\0') answer->text.clear();
  // A truncated control message is a failure unless one descriptor still came through.
  return !(message.msg_flags & MSG_CTRUNC) || answer->fd >= 0;
}

} // namespace capture
