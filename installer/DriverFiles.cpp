/*
 * Places driver files in the host's system folders and removes them. FileExists probes a path with
 * FindFirstFile. The copy and delete methods choose the drivers folder or the system folder plus
 * its WOW64 twin. WithoutRedirection brackets any such operation with the redirection switch from
 * ProcessGlobals.
 */
#include "installer/DriverFiles.h"

namespace installer {

bool DriverFiles::FileExists(const std::string &path) const { return files_.FindFirstFile(path) == 0; }

bool DriverFiles::CopyToSystemFolders(const std::string &sourceFolder, const std::string &name, bool isDriver) const {
  const std::string system = host::FileSystem::SystemDirectory();
  if (isDriver) return files_.CopyFile(sourceFolder + name, system + "\\drivers\\" + name, false) == 0;
  if (files_.CopyFile(sourceFolder + name, system + "\\" + name, false) != 0) return false;
  std::string wow64;
  // When no WOW64 folder can be had, the native copy alone is success.
  if (files_.GetSystemWow64Directory(&wow64) != 0) return true;
  return files_.CopyFile(sourceFolder + "64\\" + name, wow64 + "\\" + name, false) == 0;
}

bool DriverFiles::DeleteFromSystemFolders(const std::string &name, bool isDriver) const {
  const std::string system = host::FileSystem::SystemDirectory();
  if (isDriver) {
    const std::string path = system + "\\drivers\\" + name;
    // A driver file that is already gone counts as deleted.
    return !FileExists(path) || files_.DeleteFile(path) == 0;
  }
  const std::string path = system + "\\" + name;
  if (FileExists(path) && files_.DeleteFile(path) != 0) return false;
  std::string wow64;
  // Without a WOW64 folder there is no twin, so removing the native file is enough.
  if (files_.GetSystemWow64Directory(&wow64) != 0) return true;
  const std::string twin = wow64 + "\\" + name;
  return !FileExists(twin) || files_.DeleteFile(twin) == 0;
}

bool DriverFiles::WithoutRedirection(const std::function<bool()> &op) const {
  if (!globals_.is64BitWindows) return op();
  if (!globals_.disableRedirection || !globals_.revertRedirection) return false;
  void *old = nullptr;
  // When the switch cannot be thrown, op never runs; otherwise redirection is restored from old
  // whether op succeeded or not.
  if (globals_.disableRedirection(&old) != 0) return false;
  const bool ok = op();
  globals_.revertRedirection(old);
  return ok;
}

} // namespace installer
