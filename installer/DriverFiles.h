// Copying the driver files into the host's system folders and deleting them there.
// On 64-bit Windows every copy and deletion must run through WithoutRedirection so
// that the 32-bit installer reaches the native system folder.
#pragma once
#include <functional>
#include <string>

#include "installer/ProcessGlobals.h"
#include "platform/host/FileSystem.h"

namespace installer {

class DriverFiles {
public:
  DriverFiles(const host::FileSystem &files, const ProcessGlobals &globals) : files_(files), globals_(globals) {}

  bool FileExists(const std::string &path) const;

  // The driver goes to the system "drivers" folder; a library to the system folder
  // and, on 64-bit Windows, its twin from the source's "64\" subfolder to the WOW64
  // system folder. sourceFolder ends in a separator.
  bool CopyToSystemFolders(const std::string &sourceFolder, const std::string &name, bool isDriver) const;
  // Missing files count as deleted.
  bool DeleteFromSystemFolders(const std::string &name, bool isDriver) const;

  // Runs op with redirection switched off on 64-bit Windows. When the switch is
  // missing or cannot be thrown, op is not run and the result is failure: the files
  // would otherwise land in the WOW64 folder.
  bool WithoutRedirection(const std::function<bool()> &op) const;

private:
  const host::FileSystem &files_;
  const ProcessGlobals &globals_;
};

} // namespace installer
