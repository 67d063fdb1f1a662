// The files of the emulated host. Host paths are Windows paths on drive C:
// ("C:\Windows\System32\drivers\npf.sys"), kept below the root's "C" folder and
// matched without regard to letter case; any other path is a path of this machine
// (backslashes taken as separators), such as the program's own folder.
//
// For a 32-bit program on a 64-bit host, paths into the system folder lead to the
// WOW64 system folder unless the calling thread has switched redirection off, as
// on Windows.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/Host.h"

namespace host {

class FileSystem {
public:
  explicit FileSystem(Host &host) : host_(host) {}

  static std::string SystemRoot() { return "C:\\Windows"; }
  // GetSystemDirectory.
  static std::string SystemDirectory() { return "C:\\Windows\\System32"; }
  // GetSystemWow64Directory: only a 64-bit host has one (kErrorCallNotImplemented).
  uint32_t GetSystemWow64Directory(std::string *folder) const;

  // The path of this machine that path leads to for the calling thread; with
  // redirect false, as if the thread had switched redirection off.
  std::string NativePath(std::string_view path, bool redirect = true) const;

  // CopyFile: the target appears whole or not at all.
  uint32_t CopyFile(std::string_view source, std::string_view target, bool failIfExists) const;
  uint32_t DeleteFile(std::string_view path) const;
  // FindFirstFile on a plain name: 0 when the file or folder is there.
  uint32_t FindFirstFile(std::string_view path) const;

  // Switch redirection off for the calling thread, keeping the old setting in *old,
  // and back. Only a 64-bit host has redirection (kErrorInvalidFunction).
  uint32_t Wow64DisableWow64FsRedirection(void **old) const;
  uint32_t Wow64RevertWow64FsRedirection(void *old) const;
  // Whether the calling thread has redirection switched off.
  static bool RedirectionDisabled();

private:
  Host &host_;
};

} // namespace host
