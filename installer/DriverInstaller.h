// The installer on the emulated Windows host: the driver file npf.sys, the kernel
// service "NPF" and the two capture libraries in the host's system folders.
#pragma once
#include <cstdint>
#include <string>

#include "installer/DriverFiles.h"
#include "installer/Installer.h"
#include "installer/InstallerView.h"
#include "installer/ProcessGlobals.h"
#include "platform/host/FileSystem.h"
#include "platform/host/Host.h"

namespace installer {

class DriverInstaller : public Installer {
public:
  // programFolder: where the KDX_Drivers tree lies, without a trailing separator.
  DriverInstaller(host::Host &host, std::string programFolder, InstallerView &view);
  DriverInstaller(const DriverInstaller &) = delete;
  DriverInstaller &operator=(const DriverInstaller &) = delete;

  // Tests for the service, detects the platform and chooses the source folders.
  void Start() override;
  // True when the driver and both libraries are in place.
  bool InstallThread() override;
  bool UninstallDriver() override;

  bool DriverInstalled() const override { return driverInstalled_; }
  bool Supported() const override { return supported_; }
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
