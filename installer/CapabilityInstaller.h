// The installer on this Linux machine. What stands between a user and the tool here
// is not a kernel service but the permission to capture: the "driver" is the
// capabilities cap_net_raw and cap_net_admin on the tool's programs in the program
// folder. Each step of the Windows installation has its counterpart, with the same
// result codes and status texts:
//
//   privilege (SeLoadDriverPrivilege)  root or cap_setfcap            plain failure text
//   copy npf.sys                        the capture library loads     1
//   open the service manager           open the program folder        2
//   create the service                  open each program safely      3
//   open the existing service           read its capabilities         4
//   start the service                   set the two capabilities      5
//   start pending (997)                 set, but not there on reading 6
//   copy the libraries                  nothing: the capture library is the system's
//
// and for the removal (the libraries again have no counterpart):
//
//   privilege                           root or cap_setfcap            1
//   open the service manager            open the program folder        3
//   open the service                    open each program safely       4
//   stop the service                    clear its capabilities         5
//   delete the service                  none left on reading           6
//   delete npf.sys                      nothing                       (2 never occurs)
//
// A program that is not in the folder is skipped; one that is a symbolic link, a
// hard link or not a regular file is refused before anything is changed. Nothing
// outside the program folder is touched.
#pragma once
#include <string>
#include <vector>

#include "installer/DriverService.h"
#include "installer/Installer.h"
#include "installer/InstallerView.h"

namespace installer {

// The programs that capture, by their names in the program folder.
inline const std::vector<std::string> kCapturePrograms = {"Quarn_Test", "quarnctl"};

// The names the capture library is loaded by on Linux systems.
inline const std::vector<std::string> kCaptureLibraries = {"libpcap.so.0.8", "libpcap.so.1"};

class CapabilityInstaller : public Installer {
public:
  // programFolder: the folder of the programs, without a trailing separator.
  CapabilityInstaller(std::string programFolder, InstallerView &view,
                      std::vector<std::string> captureLibraries = kCaptureLibraries);

  // The driver counts as installed when every program in the folder (at least one)
  // carries both capabilities. This machine is always supported.
  void Start() override;
  bool InstallThread() override;
  bool UninstallDriver() override;

  bool DriverInstalled() const override { return driverInstalled_; }
  bool Supported() const override { return true; }

  // The steps above, without the window's texts.
  InstallResult InstallCapabilities() const;
  RemoveResult RemoveCapabilities() const;
  bool ProgramsCarryCapabilities() const;

private:
  std::string programFolder_;
  InstallerView &view_;
  std::vector<std::string> captureLibraries_;
  bool driverInstalled_ = false;
};

} // namespace installer
