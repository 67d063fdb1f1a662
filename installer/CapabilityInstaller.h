// The installer on this Linux machine. What stands between a user and the capture here
// is not a kernel service but the capture helper: a small root-owned program, group
// "quarn", mode 0750, holding cap_net_raw alone, in a folder only root may change. It
// opens the EtherCAT socket of one interface for its caller and exits; Quarn_Test and
// quarnctl carry no capability. Each step of the Windows installation has its
// counterpart, with the same result codes and status texts:
//
//   privilege (SeLoadDriverPrivilege)  root                               plain failure text
//   copy npf.sys                        the helper beside the installer,
//                                       and the capture library loads     1
//   open the service manager           open the helper folder, root's
//                                       all the way down                  2
//   create the service                  the group "quarn"                 3
//   open the existing service           take the capability off an
//                                       installed helper, whatever its
//                                       owner and links                   4
//   start the service                   write the new helper: root, group,
//                                       0750, cap_net_raw+ep              5
//   start pending (997)                 not there on reading              6
//
// Then the user who ran it with sudo (a person's account, not a system one) joins the
// group, and the capabilities earlier versions put on Quarn_Test and quarnctl in the
// installer's folder are taken off. The
// removal takes the capability off the helper (whatever its links), removes it, and
// takes any capability off those programs:
//
//   privilege                           root                               1
//   open the service manager            open the helper folder             3
//   stop the service                    take the capabilities off          5
//   delete the service                  none left on reading               6
//   delete npf.sys                      remove the helper                  2
//
// The group stays (its members stay members; removing the package removes it). A
// capability is only ever set on the file the installer has just written itself.
#pragma once
#include <string>
#include <vector>

#include "installer/DriverService.h"
#include "installer/Installer.h"
#include "installer/InstallerView.h"

namespace installer {

// The programs earlier versions gave capabilities, by their names in the program folder.
inline const std::vector<std::string> kCapturePrograms = {"Quarn_Test", "quarnctl"};

// The names the capture library is loaded by on Linux systems (it lists the adapters).
inline const std::vector<std::string> kCaptureLibraries = {"libpcap.so.0.8", "libpcap.so.1"};

// Where things go. The program uses the machine's own; tests put a folder of theirs in
// place of "/" and may name another group.
struct MachineLayout {
  std::string root;             // prefix standing in for "/"; empty for the machine
  std::string group = "quarn";  // the capture group
  std::string HelperFolder() const; // root + /usr/local/libexec/quarn
  // The folders the tool looks in, in its order.
  std::vector<std::string> HelperFolders() const;
  std::string LockFolder() const;   // root + /run/quarn
  std::string TmpfilesEntry() const; // root + /etc/tmpfiles.d/quarn.conf
};

class CapabilityInstaller : public Installer {
public:
  // programFolder: the folder of the programs (and of the helper built with them),
  // without a trailing separator.
  CapabilityInstaller(std::string programFolder, InstallerView &view,
                      std::vector<std::string> captureLibraries = kCaptureLibraries, MachineLayout layout = {});

  // The driver counts as installed when the helper the tool would use is installed as
  // it must be. This machine is always supported.
  void Start() override;
  bool InstallThread() override;
  bool UninstallDriver() override;

  bool DriverInstalled() const override { return driverInstalled_; }
  bool Supported() const override { return true; }

  // The steps above, without the window's texts.
  InstallResult InstallCapabilities();
  RemoveResult RemoveCapabilities() const;
  bool HelperInstalled() const;

  // For --status and after an installation: the helper, its capability, and whether
  // the current user may use it; one line each.
  std::vector<std::string> Report() const;
  // The user added to the group by the last installation ("" when none).
  const std::string &AddedUser() const { return addedUser_; }
  // Why the last installation failed, when the status text cannot say it ("" else).
  const std::string &FailureReason() const { return failureReason_; }

private:
  bool AnythingToRemove() const;

  std::string programFolder_;
  InstallerView &view_;
  std::vector<std::string> captureLibraries_;
  MachineLayout layout_;
  bool driverInstalled_ = false;
  std::string addedUser_;
  std::string failureReason_;
};

} // namespace installer
