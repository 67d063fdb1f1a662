/*
 * Reads, compares, sets and clears file capabilities through libcap, with Caps freeing each cap_t
 * on every path.
 */
#include "platform/host/FileCapabilities.h"

#include <cerrno>
#include <sys/capability.h>
#include <unistd.h>

namespace host {
namespace {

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

namespace {
int CompareWithHelper(cap_t read, bool *exact, bool *any) {
  *exact = false;
  *any = false;
  Caps caps(read);
  // A file with no capability data gives 0 with both flags false; an unset errno becomes EIO.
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
  // Clearing a file that carries no capabilities succeeds.
  if (cap_set_fd(fd, nullptr) == 0 || errno == ENODATA) return 0;
  return errno ? errno : EIO;
}

bool MaySetFileCapabilities() {
  // Root may set them; otherwise CAP_SETFCAP must be in the process's effective set.
  if (::geteuid() == 0) return true;
  Caps caps(cap_get_proc());
  return caps.caps && IsSet(caps.caps, CAP_SETFCAP, CAP_EFFECTIVE);
}

} // namespace host
