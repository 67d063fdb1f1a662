#include "installer/CapabilityInstaller.h"

#include <dlfcn.h>

#include "installer/StatusTexts.h"
#include "platform/host/FileCapabilities.h"

namespace installer {
namespace {

bool CaptureLibraryLoads(const std::vector<std::string> &names) {
  for (const std::string &name : names) {
    if (void *library = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
      ::dlclose(library);
      return true;
    }
  }
  return false;
}

// Opens every program there is in folder; false when one cannot be opened safely.
// The callers change nothing until all are open.
bool OpenPrograms(const host::Folder &folder, std::vector<host::ProgramFile> *files) {
  for (const std::string &name : kCapturePrograms) {
    host::ProgramFile file;
    switch (host::ProgramFile::OpenIn(folder.Fd(), name, &file)) {
    case host::ProgramFile::Open::Ok: files->push_back(std::move(file)); break;
    case host::ProgramFile::Open::Missing: break;
    case host::ProgramFile::Open::Refused:
    case host::ProgramFile::Open::Failed: return false;
    }
  }
  return true;
}

} // namespace

CapabilityInstaller::CapabilityInstaller(std::string programFolder, InstallerView &view,
                                         std::vector<std::string> captureLibraries)
    : programFolder_(std::move(programFolder)), view_(view), captureLibraries_(std::move(captureLibraries)) {}

bool CapabilityInstaller::ProgramsCarryCapabilities() const {
  host::Folder folder(programFolder_);
  std::vector<host::ProgramFile> files;
  if (!folder.IsOpen() || !OpenPrograms(folder, &files) || files.empty()) return false;
  for (const host::ProgramFile &file : files) {
    bool both = false;
    if (file.ReadCapture(&both) != 0 || !both) return false;
  }
  return true;
}

void CapabilityInstaller::Start() {
  if (ProgramsCarryCapabilities()) {
    driverInstalled_ = true;
    view_.SetInstallText(kButtonReinstall);
    view_.SetStatus(kStatusInstalled);
    view_.EnableUninstall(true);
  }
}

InstallResult CapabilityInstaller::InstallCapabilities() const {
  if (!host::MaySetFileCapabilities()) return InstallResult::PrivilegeNotObtained;
  if (!CaptureLibraryLoads(captureLibraries_)) return InstallResult::DriverNotCopied;
  host::Folder folder(programFolder_);
  if (!folder.IsOpen()) return InstallResult::ManagerNotOpened;
  std::vector<host::ProgramFile> files;
  if (!OpenPrograms(folder, &files) || files.empty()) return InstallResult::ServiceNotCreated;
  for (const host::ProgramFile &file : files) {
    bool both = false;
    if (file.ReadCapture(&both) != 0) return InstallResult::ServiceNotOpened;
  }
  for (const host::ProgramFile &file : files)
    if (file.SetCapture() != 0) return InstallResult::ServiceNotStarted;
  for (const host::ProgramFile &file : files) {
    bool both = false;
    if (file.ReadCapture(&both) != 0 || !both) return InstallResult::ServiceBusy;
  }
  return InstallResult::Success;
}

RemoveResult CapabilityInstaller::RemoveCapabilities() const {
  if (!host::MaySetFileCapabilities()) return RemoveResult::PrivilegeNotObtained;
  host::Folder folder(programFolder_);
  if (!folder.IsOpen()) return RemoveResult::ManagerNotOpened;
  std::vector<host::ProgramFile> files;
  if (!OpenPrograms(folder, &files)) return RemoveResult::ServiceNotOpened;
  for (const host::ProgramFile &file : files)
    if (file.Clear() != 0) return RemoveResult::ServiceNotStopped;
  for (const host::ProgramFile &file : files) {
    bool both = false, any = false;
    if (file.ReadCapture(&both, &any) != 0 || any) return RemoveResult::ServiceNotDeleted;
  }
  return RemoveResult::Success;
}

bool CapabilityInstaller::InstallThread() {
  view_.EnableInstall(false);
  view_.EnableUninstall(false);
  view_.SetStatus(kStatusInstalling);
  const InstallResult result = InstallCapabilities();
  const bool installed = result == InstallResult::Success;
  if (installed) {
    view_.SetInstallText(kButtonReinstall);
    view_.EnableUninstall(true);
    view_.SetStatus(kStatusInstallDone);
    driverInstalled_ = true;
  } else {
    view_.SetStatus(InstallFailureText(result));
  }
  view_.EnableInstall(true);
  view_.EnableUninstall(driverInstalled_);
  return installed;
}

bool CapabilityInstaller::UninstallDriver() {
  if (!driverInstalled_) return false;
  view_.SetStatus(kStatusUninstalling);
  const RemoveResult result = RemoveCapabilities();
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
