// What the installer window and its command line drive, whichever host the driver
// goes to: the start-up test for the driver and the platform, the installation (run
// on the installation thread) and the removal, each reporting through the
// InstallerView given at construction with the same texts and buttons.
#pragma once

namespace installer {

class Installer {
public:
  virtual ~Installer() = default;

  // The window's start: tests for an installed driver and for a supported platform.
  virtual void Start() = 0;
  // The installation; true when the driver is in place. Leaves button 1 enabled and
  // button 1001 enabled exactly when the driver is installed.
  virtual bool InstallThread() = 0;
  // The removal; true when the driver was removed. Does nothing (false) when the
  // driver is not installed.
  virtual bool UninstallDriver() = 0;

  virtual bool DriverInstalled() const = 0;
  virtual bool Supported() const = 0;
};

} // namespace installer
