#include "platform/AppendFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string AppendFile::Open(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return path + ": " + std::strerror(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return path + ": not a regular file";
  }
  empty_ = st.st_size == 0;
  char last = 0;
  endsWithNewline_ = !empty_ && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last == '\n';
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return {};
}

std::string AppendFile::Append(std::string_view bytes) {
  if (fd_ < 0) return "the file is not open";
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::strerror(n < 0 ? errno : EIO);
    done += size_t(n);
  }
  if (::fsync(fd_) != 0) return std::strerror(errno);
  if (!bytes.empty()) {
    empty_ = false;
    endsWithNewline_ = bytes.back() == '\n';
  }
  return {};
}

} // namespace platform
