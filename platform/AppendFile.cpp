/*
 * Keeps one descriptor opened with O_APPEND, so every write lands at the file's current end even
 * after other processes have appended. Open caches emptiness and the last byte for the accessors.
 * Append loops until every byte is written, then fsyncs. AppendRecord takes a polled exclusive
 * flock, re-reads the size and last byte under it, builds the header or newline prefix, and hands
 * the whole record to Append before unlocking.
 */
#include "platform/AppendFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/OutputFile.h"

namespace platform {

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string AppendFile::Open(const std::string &path) {
  std::string error;
  const int fd = OpenOutputFile(path, O_RDWR | O_APPEND | O_CREAT, 0644, &error);
  if (fd < 0) return error;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return path + ": " + std::strerror(errno);
  }
  empty_ = st.st_size == 0;
  char last = 0;
  endsWithNewline_ = !empty_ && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last == '\n';
  // The earlier descriptor is closed only after the new one has passed fstat, so a failed Open
  // leaves the previously open file usable.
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
    // A write of zero bytes is reported as EIO, so the loop cannot spin without progress.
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

std::string AppendFile::AppendRecord(std::string_view header, std::string_view record) {
  if (fd_ < 0) return "the file is not open";
  const uint32_t start = TickCount();
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) return std::string("cannot lock the file: ") + std::strerror(errno);
    // Unsigned subtraction survives the tick wrap: a start of 0xFFFFFFF0 and a now of 0x10 give 32
    // ms.
    if (TickCount() - start >= kLockWaitMs)
      return "another writer has held the file locked for " + std::to_string(kLockWaitMs / 1000) + " s";
    SleepMs(5);
  }
  struct stat st {};
  std::string bytes;
  if (::fstat(fd_, &st) != 0) {
    ::flock(fd_, LOCK_UN);
    return std::strerror(errno);
  }
  char last = 0;
  // Size and last byte are read afresh here rather than taken from empty_ and endsWithNewline_,
  // because other processes may have appended since Open.
  if (st.st_size == 0)
    bytes = header;
  else if (::pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n')
    bytes = "\n";
  bytes += record;
  std::string result = Append(bytes);
  ::flock(fd_, LOCK_UN);
  return result;
}

} // namespace platform
