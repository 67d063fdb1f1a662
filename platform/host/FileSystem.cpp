/*
 * Maps Windows host paths onto folders below the host root and carries out file operations there,
 * each one first asking the Host for an injected fault. NativePath is the hub: CopyFile,
 * DeleteFile and FindFirstFile turn their arguments into native paths through it. On the way it
 * applies WOW64 redirection, resolves dot components and adopts the letter case of existing
 * entries. Redirection is a thread_local flag set and restored by the Wow64 pair, so switching it
 * off on one thread leaves the others redirected. Results are Windows error numbers, with errno
 * values mapped by ErrorFromErrno.
 */
#include "platform/host/FileSystem.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/host/HostError.h"
#include "platform/host/NoCase.h"

namespace host {
namespace fs = std::filesystem;

namespace {

// Redirection is a setting of each thread on Windows.
thread_local bool redirectionDisabled = false;

// Only a letter, a colon and a separator make a host path, so "C:" alone or "C:file" are taken as
// paths of this machine.
bool IsHostPath(std::string_view path) {
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path[2] == '\\' || path[2] == '/');
}

// Splits on both separators and drops empty pieces, so "a\\\\b\\" gives {"a","b"} and a string of
// only separators gives an empty list.
std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// Folders of the system folder that are never redirected.
bool ExemptFromRedirection(std::string_view rest) {
  for (const char *exempt : {"catroot", "catroot2", "driverstore", "drivers\\etc", "logfiles", "spool"}) {
    const std::string_view e(exempt);
    // A prefix counts only as a whole component, with case ignored: "spool" and "Spool\\x" are
    // exempt, "spooler" is not.
    if (StartsWithNoCase(rest, e) && (rest.size() == e.size() || rest[e.size()] == '\\')) return true;
  }
  return false;
}

// The error codes of std::filesystem carry errno values here; anything but these three becomes
// access denied.
uint32_t ErrorFromErrno(int error) {
  switch (error) {
  case ENOENT: return kErrorFileNotFound;
  case ENOTDIR: return kErrorPathNotFound;
  case EEXIST: return kErrorFileExists;
  default: return kErrorAccessDenied;
  }
}

} // namespace

uint32_t FileSystem::GetSystemWow64Directory(std::string *folder) const {
  if (const uint32_t error = host_.Fault("GetSystemWow64Directory")) return error;
  if (!host_.Is64Bit()) return kErrorCallNotImplemented;
  *folder = SystemRoot() + "\\SysWOW64";
  return 0;
}

std::string FileSystem::NativePath(std::string_view path, bool redirect) const {
  if (!IsHostPath(path)) {
    std::string native(path);
    for (char &c : native)
      if (c == '\\') c = '/';
    return native;
  }
  std::string windowsPath(path);
  for (char &c : windowsPath)
    if (c == '/') c = '\\';
  const std::string system = SystemDirectory();
  // Redirection needs all of these: redirect asked for, a 32-bit process, the thread's flag off,
  // and the system folder itself or a path below it ("C:\\Windows\\System32x" fails the boundary
  // test).
  if (redirect && host_.ProcessIs32Bit() && !redirectionDisabled && StartsWithNoCase(windowsPath, system) &&
      (windowsPath.size() == system.size() || windowsPath[system.size()] == '\\')) {
    // rest is what follows "System32\\": "C:\\Windows\\System32\\drivers\\npf.sys" gives
    // "drivers\\npf.sys", which is not exempt, so on a 64-bit host the path becomes
    // "C:\\Windows\\SysWOW64\\drivers\\npf.sys".
    const std::string rest = windowsPath.size() > system.size() ? windowsPath.substr(system.size() + 1) : "";
    if (!ExemptFromRedirection(rest) && host_.Is64Bit())
      windowsPath = SystemRoot() + "\\SysWOW64" + windowsPath.substr(system.size());
  }
  // Each component takes the letter case of an existing entry that matches it.
  // "." and ".." are resolved here so that no path reaches outside the drive.
  std::vector<std::string> parts;
  // Dropping the first three characters ("C:\\") is in range because IsHostPath required at least
  // three.
  for (std::string &part : Components(std::string_view(windowsPath).substr(3))) {
    if (part == ".") continue;
    if (part == "..") {
      // ".." at the top stays on the drive: "C:\\..\\..\\x" gives {"x"}.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  // The drive folder is the uppercased letter, so "c:\\" and "C:\\" both land in root/C.
  fs::path native = fs::path(host_.Root()) / std::string(1, char(std::toupper(windowsPath[0])));
  for (const std::string &part : parts) {
    std::string name = part;
    std::error_code ec;
    // A folder that cannot be listed, such as one that does not exist, leaves the component as
    // written, and so every later component too. When several entries differ only in case, the
    // first one listed wins.
    for (fs::directory_iterator it(native, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      if (EqualNoCase(entry, part)) {
        name = entry;
        break;
      }
    }
    native /= name;
  }
  return native.string();
}

uint32_t FileSystem::CopyFile(std::string_view source, std::string_view target, bool failIfExists) const {
  if (const uint32_t error = host_.Fault("CopyFile", std::string(source) + "|" + std::string(target))) return error;
  const fs::path from = NativePath(source);
  const fs::path to = NativePath(target);
  std::error_code ec;
  // Checked in this order, a missing source is reported before a missing target folder, and a
  // target that is a folder is refused rather than copied into.
  if (!fs::is_regular_file(from, ec)) return kErrorFileNotFound;
  if (!fs::is_directory(to.parent_path(), ec)) return kErrorPathNotFound;
  if (fs::is_directory(to, ec)) return kErrorAccessDenied;
  if (failIfExists && fs::exists(to, ec)) return kErrorFileExists;
  // Copied beside the target first, then renamed over it.
  const fs::path temp = to.parent_path() / ("." + to.filename().string() + ".copy-" + std::to_string(getpid()));
  fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
  // The rename replaces an existing target in one step; failIfExists was checked only before the
  // copy.
  if (!ec) fs::rename(temp, to, ec);
  if (ec) {
    std::error_code ignored;
    // The temporary file is removed after either failure, and its own error is ignored so that the
    // copy or rename error is the one returned.
    fs::remove(temp, ignored);
    return ErrorFromErrno(ec.value());
  }
  return 0;
}

uint32_t FileSystem::DeleteFile(std::string_view path) const {
  if (const uint32_t error = host_.Fault("DeleteFile", path)) return error;
  const fs::path native = NativePath(path);
  std::error_code ec;
  // symlink_status does not follow a link, so a link is removed itself, never its target, and a
  // link to a folder counts as a file.
  const auto status = fs::symlink_status(native, ec);
  if (ec || !fs::exists(status)) return kErrorFileNotFound;
  if (fs::is_directory(status)) return kErrorAccessDenied;
  if (!fs::remove(native, ec)) return ErrorFromErrno(ec.value());
  return 0;
}

uint32_t FileSystem::FindFirstFile(std::string_view path) const {
  if (const uint32_t error = host_.Fault("FindFirstFile", path)) return error;
  std::error_code ec;
  // exists follows links: a dangling link, or any error while checking, reads as not found.
  return fs::exists(NativePath(path), ec) ? 0 : kErrorFileNotFound;
}

uint32_t FileSystem::Wow64DisableWow64FsRedirection(void **old) const {
  if (const uint32_t error = host_.Fault("Wow64DisableWow64FsRedirection")) return error;
  if (!host_.Is64Bit()) return kErrorInvalidFunction;
  *old = redirectionDisabled ? reinterpret_cast<void *>(1) : nullptr;
  redirectionDisabled = true;
  return 0;
}

uint32_t FileSystem::Wow64RevertWow64FsRedirection(void *old) const {
  if (const uint32_t error = host_.Fault("Wow64RevertWow64FsRedirection")) return error;
  if (!host_.Is64Bit()) return kErrorInvalidFunction;
  // The pointer is never dereferenced; only whether it is null matters.
  redirectionDisabled = old != nullptr;
  return 0;
}

bool FileSystem::RedirectionDisabled() { return redirectionDisabled; }

} // namespace host
