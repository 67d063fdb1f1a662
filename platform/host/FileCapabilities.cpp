#include "platform/host/FileCapabilities.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/capability.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace host {
namespace {

cap_value_t kCapture[] = {CAP_NET_RAW, CAP_NET_ADMIN};

// cap_t released on every path.
struct Caps {
  explicit Caps(cap_t c) : caps(c) {}
  ~Caps() {
    if (caps) cap_free(caps);
  }
  Caps(const Caps &) = delete;
  Caps &operator=(const Caps &) = delete;
  cap_t caps;
};

bool IsSet(cap_t caps, cap_value_t cap, cap_flag_t set) {
  cap_flag_value_t value = CAP_CLEAR;
  return cap_get_flag(caps, cap, set, &value) == 0 && value == CAP_SET;
}

} // namespace

ProgramFile::~ProgramFile() {
  if (fd_ >= 0) ::close(fd_);
}

ProgramFile::ProgramFile(ProgramFile &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ProgramFile &ProgramFile::operator=(ProgramFile &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ProgramFile::Open ProgramFile::OpenIn(int folderFd, const std::string &name, ProgramFile *file) {
  if (folderFd < 0) return Open::Failed;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return Open::Refused;
  // O_NOFOLLOW refuses a link in place of the program; O_NONBLOCK keeps a FIFO put
  // there from stalling us until it is refused below.
  const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Open::Missing;
    return errno == ELOOP ? Open::Refused : Open::Failed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return Open::Failed;
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return Open::Refused;
  }
  *file = ProgramFile();
  file->fd_ = fd;
  return Open::Ok;
}

ProgramFile::Open ProgramFile::OpenPath(const std::string &path, ProgramFile *file) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Open::Missing : Open::Failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Open::Refused;
  }
  *file = ProgramFile();
  file->fd_ = fd;
  return Open::Ok;
}

int ProgramFile::ReadCapture(bool *both, bool *any) const {
  *both = false;
  if (any) *any = false;
  Caps caps(cap_get_fd(fd_));
  if (!caps.caps) return errno == ENODATA ? 0 : (errno ? errno : EIO);
  Caps none(cap_init());
  if (any) *any = !none.caps || cap_compare(caps.caps, none.caps) != 0;
  *both = true;
  for (cap_value_t cap : kCapture)
    *both = *both && IsSet(caps.caps, cap, CAP_PERMITTED) && IsSet(caps.caps, cap, CAP_EFFECTIVE);
  return 0;
}

int ProgramFile::SetCapture() const {
  Caps caps(cap_init());
  if (!caps.caps) return ENOMEM;
  if (cap_set_flag(caps.caps, CAP_PERMITTED, 2, kCapture, CAP_SET) != 0 ||
      cap_set_flag(caps.caps, CAP_EFFECTIVE, 2, kCapture, CAP_SET) != 0)
    return EINVAL;
  return cap_set_fd(fd_, caps.caps) == 0 ? 0 : (errno ? errno : EIO);
}

int ProgramFile::Clear() const {
  if (cap_set_fd(fd_, nullptr) == 0 || errno == ENODATA) return 0;
  return errno ? errno : EIO;
}

Folder::Folder(const std::string &path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {
int CompareWithHelper(cap_t read, bool *exact, bool *any) {
  *exact = false;
  *any = false;
  Caps caps(read);
  if (!caps.caps) return errno == ENODATA ? 0 : (errno ? errno : EIO);
  Caps none(cap_init());
  Caps wanted(cap_from_text(kHelperCapabilityText));
  *any = !none.caps || cap_compare(caps.caps, none.caps) != 0;
  *exact = wanted.caps && cap_compare(caps.caps, wanted.caps) == 0;
  return 0;
}
} // namespace

int ReadHelperCapability(int fd, bool *exact, bool *any) { return CompareWithHelper(cap_get_fd(fd), exact, any); }

int ReadHelperCapabilityOfPath(const std::string &path, bool *exact, bool *any) {
  return CompareWithHelper(cap_get_file(path.c_str()), exact, any);
}

int SetHelperCapability(int fd) {
  Caps caps(cap_from_text(kHelperCapabilityText));
  if (!caps.caps) return ENOMEM;
  return cap_set_fd(fd, caps.caps) == 0 ? 0 : (errno ? errno : EIO);
}

int ClearCapabilities(int fd) {
  if (cap_set_fd(fd, nullptr) == 0 || errno == ENODATA) return 0;
  return errno ? errno : EIO;
}

bool MaySetFileCapabilities() {
  if (::geteuid() == 0) return true;
  Caps caps(cap_get_proc());
  return caps.caps && IsSet(caps.caps, CAP_SETFCAP, CAP_EFFECTIVE);
}

} // namespace host
