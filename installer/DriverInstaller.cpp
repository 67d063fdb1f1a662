/*
 * Runs the Windows installation on the emulated host and mirrors each step in InstallerView. Start
 * marks the driver installed when service NPF can be opened, then detects the platform and chooses
 * the source folders. InstallThread installs the driver service, then copies both libraries and
 * calls UninstallDriver when a copy fails. UninstallDriver deletes the libraries first, then the
 * service and the driver file, and clears the installed state only when all of that succeeds.
 */
#include "installer/DriverInstaller.h"

#include "installer/DriverService.h"
#include "installer/Platform.h"
#include "installer/StatusTexts.h"
#include "platform/host/ServiceControlManager.h"

namespace installer {
namespace {
constexpr const char *kLibraries[] = {"Packet.dll", "wpcap.dll"};
}

DriverInstaller::DriverInstaller(host::Host &host, std::string programFolder, InstallerView &view)
    : host_(host), fileSystem_(host), files_(fileSystem_, globals_), programFolder_(std::move(programFolder)),
      view_(view) {}

bool DriverInstaller::ChooseSourceFolders() {
  return installer::ChooseSourceFolders(platformCode_, &sysFolder_, &dllFolder_);
}

void DriverInstaller::Start() {
  host::ServiceControlManager scm(host_);
  host::ScHandle manager, service;
  // Only whether the service opens is tested, not whether it runs; when it cannot be opened, the
  // view stays as it was.
  if (scm.OpenSCManager(host::kScManagerAllAccess, &manager) == 0 &&
      scm.OpenService(manager, kServiceName, host::kServiceAllAccess, &service) == 0) {
    driverInstalled_ = true;
    view_.SetInstallText(kButtonReinstall);
    view_.SetStatus(kStatusInstalled);
    view_.EnableUninstall(true);
  }
  platformCode_ = DetectPlatform(host_, fileSystem_, globals_);
  supported_ = ChooseSourceFolders();
  // The unsupported status replaces any installed text set just above.
  if (!supported_) {
    view_.SetStatus(kStatusUnsupported);
    view_.EnableInstall(false);
  }
}

bool DriverInstaller::InstallThread() {
  view_.EnableInstall(false);
  view_.EnableUninstall(false);
  view_.SetStatus(kStatusInstalling);
  const std::string base = programFolder_ + "\\";
  // The folders are chosen again on each run, so a failure here returns before anything is copied.
  if (!ChooseSourceFolders()) {
    view_.SetStatus(kStatusUnsupported);
    view_.EnableUninstall(driverInstalled_);
    return false;
  }

  bool installed = false;
  const InstallResult result = InstallDriverService(host_, files_, base + sysFolder_, kDriverFile);
  if (result == InstallResult::Success) {
    bool copied = true;
    for (const char *library : kLibraries) {
      // The loop stops at the first library that fails; the one before it may already be in place.
      copied = files_.WithoutRedirection([&] { return files_.CopyToSystemFolders(base + dllFolder_, library, false); });
      if (!copied) break;
    }
    if (copied) {
      view_.SetInstallText(kButtonReinstall);
      view_.EnableUninstall(true);
      view_.SetStatus(kStatusInstallDone);
      driverInstalled_ = true;
      installed = true;
    } else {
      UninstallDriver();
      // Set after UninstallDriver, so the copy failure is the status left showing, not the
      // removal's.
      view_.SetStatus(kStatusLibraryCopyFailed);
    }
  } else {
    view_.SetStatus(InstallFailureText(result));
  }
  // Install is re-enabled on every outcome, and Uninstall follows the recorded state.
  view_.EnableInstall(true);
  view_.EnableUninstall(driverInstalled_);
  return installed;
}

bool DriverInstaller::UninstallDriver() {
  // Nothing is recorded as installed, so it fails without touching the view.
  if (!driverInstalled_) return false;
  view_.SetStatus(kStatusUninstalling);
  // Libraries go first; a failure here leaves the service, the driver file and driverInstalled_ as
  // they were.
  for (const char *library : kLibraries) {
    if (!files_.WithoutRedirection([&] { return files_.DeleteFromSystemFolders(library, false); })) {
      view_.SetStatus(kStatusLibraryDeleteFailed);
      return false;
    }
  }
  const RemoveResult result = RemoveDriverService(host_, files_);
  if (result != RemoveResult::Success) {
    view_.SetStatus(RemoveFailureText(result));
    return false;
  }
  driverInstalled_ = false;
  view_.EnableUninstall(false);
  view_.SetStatus(kStatusUninstallDone);
  view_.SetInstallText(kButtonInstall);
  return true;
}

} // namespace installer
