/*
 * Opens or replaces a file a user names so that the write cannot be sent somewhere else. The path
 * is split into folder and last name, the folder is opened once, and every later step works
 * relative to that folder descriptor. OpenOutputFile opens the last name without following a link,
 * then checks on the open descriptor that it is a regular file and, in a folder every account may
 * write, that this user owns it. ReplaceOutputFile writes into a new hidden file beside the
 * target, syncs it and renames it over the name, removing the new file when a later step fails.
 * Both report failure as text.
 */
#include "platform/OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

using Fd = platform::UniqueFd;

struct Place {
  std::string folder, name;
};

// Splits at the last slash: "logs/run.txt" gives "logs" and "run.txt", "/x" gives "/" and "x", "x"
// gives "." and "x", and "dir/" gives an empty name, which callers refuse.
Place Split(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Returns the text as well, so a caller may use it even when error is null.
std::string Fail(std::string *error, std::string text) {
  if (error) *error = text;
  return text;
}

// A folder every account may write: there only our own files are ours.
bool OpenToAll(int folderFd) {
  struct stat st {};
  return ::fstat(folderFd, &st) == 0 && (st.st_mode & S_IWOTH);
}

std::string AnotherAccountsFile(const std::string &path) {
  return path + " belongs to another user in a folder everyone may write: not written (name a file of your own, "
                "or a folder that is not open to all)";
}

} // namespace

int OpenOutputFile(const std::string &path, int flags, mode_t mode, std::string *error) {
  const Place place = Split(path);
  // An empty name, "." or ".." would name a folder rather than a file in it.
  if (place.name.empty() || place.name == "." || place.name == "..") {
    Fail(error, path + ": not a file name");
    return -1;
  }
  const Fd folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) {
    Fail(error, place.folder + ": " + std::strerror(errno));
    return -1;
  }
  // O_NONBLOCK keeps the open from hanging on a FIFO with no reader, which the regular-file check
  // below then refuses; O_NOFOLLOW makes a link at the last name fail with ELOOP.
  Fd file(::openat(folder.fd, place.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (file.fd < 0) {
    Fail(error, path + (errno == ELOOP ? ": a symbolic link; name the file itself" : ": " + std::string(std::strerror(errno))));
    return -1;
  }
  struct stat st {};
  // Checked on the descriptor itself, so the file checked is the file handed back.
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Fail(error, path + ": not a regular file");
    return -1;
  }
  // Outside a folder open to all, another account's file is accepted.
  if (st.st_uid != ::geteuid() && OpenToAll(folder.fd)) {
    Fail(error, AnotherAccountsFile(path));
    return -1;
  }
  // Blocking writes from here on.
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  return file.Release();
}

std::string ReplaceOutputFile(const std::string &path, std::span<const uint8_t> bytes, mode_t mode) {
  const Place place = Split(path);
  if (place.name.empty() || place.name == "." || place.name == "..") return path + ": not a file name";
  const Fd folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) return place.folder + ": " + std::strerror(errno);
  struct stat st {};
  // A missing name is fine; a link there is looked at, not followed, and is later renamed over.
  if (::fstatat(folder.fd, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return path + ": a folder";
    // Root may rename over anyone's file, even in a sticky folder.
    if (st.st_uid != ::geteuid() && OpenToAll(folder.fd)) return AnotherAccountsFile(path);
  }
  // A new file of ours beside it, under a name no one can guess, with the mode the umask
  // leaves.
  std::random_device random;
  std::string tempName;
  Fd out;
  // At most 100 names are tried; only EEXIST, a name already taken, leads to another try, and
  // O_EXCL makes sure the file is new.
  for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
    char suffix[24];
    // The name becomes "." + name + "." followed by 16 hex digits from two random 32-bit values.
    std::snprintf(suffix, sizeof suffix, ".%08x%08x", unsigned(random()), unsigned(random()));
    tempName = "." + place.name + suffix;
    out.fd = ::openat(folder.fd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out.fd < 0 && errno != EEXIST) break;
  }
  // After 100 taken names errno still holds EEXIST from the last try.
  if (out.fd < 0) return place.folder + ": no new file can be made there: " + std::strerror(errno);
  // Removes the new file so a failed replace leaves the old content and no stray file.
  const auto abandon = [&](const std::string &why) {
    ::unlinkat(folder.fd, tempName.c_str(), 0);
    return path + ": " + why;
  };
  // Loops over short writes and retries on EINTR; a write of zero bytes is reported as EIO so the
  // loop cannot spin.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(out.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon(std::strerror(n < 0 ? errno : EIO));
    done += size_t(n);
  }
  // The content reaches the disk before the name points to it.
  if (::fsync(out.fd) != 0) return abandon(std::strerror(errno));
  // Both names are relative to the same folder descriptor, so the rename stays within one folder.
  if (::renameat(folder.fd, tempName.c_str(), folder.fd, place.name.c_str()) != 0)
    return abandon(std::strerror(errno));
  // An empty string means success.
  return {};
}

} // namespace platform
