// What the installer window does, without the window: the start-up test for the
// driver and the platform, the installation (run on the installation thread) and the
// removal, each reporting through an InstallerView.
#pragma once
#include <cstdint>
#include <string>

#include "installer/DriverFiles.h"
#include "installer/InstallerView.h"
#include "installer/ProcessGlobals.h"
#include "platform/host/FileSystem.h"
#include "platform/host/Host.h"

namespace installer {

class DriverInstaller {
public:
  // programFolder: where the KDX_Drivers tree lies, without a trailing separator.
  DriverInstaller(host::Host &host, std::string programFolder, InstallerView &view);
  DriverInstaller(const DriverInstaller &) = delete;
  DriverInstaller &operator=(const DriverInstaller &) = delete;

  // The window's start: tests for an installed driver, detects the platform and
  // chooses the source folders.
  void Start();

  // The installation; true when the driver and both libraries are in place. Leaves
  // button 1 enabled and button 1001 enabled exactly when the driver is installed.
  bool InstallThread();

  // The removal; true when the driver was removed. Does nothing (false) when the
  // driver is not installed.
  bool UninstallDriver();

  bool DriverInstalled() const { return driverInstalled_; }
  bool Supported() const { return supported_; }
  uint32_t PlatformCode() const { return platformCode_; }
  const std::string &SysFolder() const { return sysFolder_; }
  const std::string &DllFolder() const { return dllFolder_; }

private:
  bool ChooseSourceFolders();

  host::Host &host_;
  host::FileSystem fileSystem_;
  ProcessGlobals globals_;
  DriverFiles files_;
  std::string programFolder_;
  InstallerView &view_;

  bool driverInstalled_ = false;
  bool supported_ = false;
  std::string sysFolder_;
  std::string dllFolder_;
  uint32_t platformCode_ = 0;
};

} // namespace installer
