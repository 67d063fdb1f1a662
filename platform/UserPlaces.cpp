/*
 * Finds the user's data and settings folders from XDG variables, HOME or the password entry, makes
 * folders with their parents, and reads the host and login names.
 */
#include "platform/UserPlaces.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string Home() {
  // Only an absolute value is used; an empty or relative HOME falls through.
  if (const char *home = std::getenv("HOME"); home && *home == '/') return home;
  if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return pw->pw_dir;
  // With no absolute home anywhere, uid 1000 gets /tmp/quarn-1000.
  return "/tmp/quarn-" + std::to_string(getuid());
}

std::string Folder(const char *variable, const char *fallback) {
  // A relative XDG value is ignored, as the XDG rules require.
  if (const char *base = std::getenv(variable); base && *base == '/') return std::string(base) + "/quarn";
  return Home() + fallback;
}

} // namespace

std::string UserDataFolder() { return Folder("XDG_DATA_HOME", "/.local/share/quarn"); }
std::string UserConfigFolder() { return Folder("XDG_CONFIG_HOME", "/.config/quarn"); }

std::string MakeFolder(const std::string &path) {
  // Starts at index 1 so the leading slash gives no empty name: "/a/b/c" makes "/a" and "/a/b"
  // with 0755, then "/a/b/c" with 0700; folders already there keep their mode.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    if (::mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
      return path.substr(0, slash) + " cannot be made: " + std::strerror(errno);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return path + " cannot be made: " + std::strerror(errno);
  struct stat st {};
  // stat follows links, so a link to a folder counts as the folder.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return path + " is not a folder";
  return "";
}

std::string HostName() {
  char name[256] = {};
  // The zeroed buffer and the size less one keep a terminating zero even when the name is cut
  // short.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string LoginName() {
  if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
  return std::to_string(getuid());
}

} // namespace platform
