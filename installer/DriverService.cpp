/*
 * Carries out the Windows service steps for the driver through the host's emulated API.
 * Installation enables the load-driver privilege, copies the driver file, opens the service
 * manager, then creates the kernel service or opens the existing one, and starts it. Removal
 * enables the privilege, opens the manager and the service, stops and deletes the service, then
 * deletes the file. Each failing step returns its own InstallResult or RemoveResult and stops
 * there.
 */
#include "installer/DriverService.h"

#include "platform/host/HostError.h"
#include "platform/host/ServiceControlManager.h"

namespace installer {
namespace {
constexpr uint32_t kTokenAdjustPrivileges = 0x20;
constexpr uint32_t kTokenQuery = 0x8;
constexpr const char *kLoadDriverPrivilege = "SeLoadDriverPrivilege";
} // namespace

bool EnableLoadDriverPrivilege(host::Host &host) {
  // The token needs both adjust and query rights before the privilege can be looked up and
  // enabled.
  if (host.OpenProcessToken(kTokenAdjustPrivileges | kTokenQuery) != 0) return false;
  if (host.LookupPrivilegeValue(kLoadDriverPrivilege) != 0) return false;
  // The adjustment also succeeds for a token that lacks the privilege, and then
  // reports "not all assigned": that is no privilege.
  return host.AdjustTokenPrivileges(kLoadDriverPrivilege) == 0;
}

InstallResult InstallDriverService(host::Host &host, const DriverFiles &files, const std::string &sourceFolder,
                                   const std::string &fileName) {
  if (!EnableLoadDriverPrivilege(host)) return InstallResult::PrivilegeNotObtained;
  if (!files.WithoutRedirection([&] { return files.CopyToSystemFolders(sourceFolder, fileName, true); }))
    return InstallResult::DriverNotCopied;

  host::ServiceControlManager scm(host);
  host::ScHandle manager, service;
  if (scm.OpenSCManager(host::kScManagerAllAccess, &manager) != 0) return InstallResult::ManagerNotOpened;

  host::ServiceConfig config;
  config.name = kServiceName;
  config.displayName = kServiceDisplayName;
  config.type = host::kServiceKernelDriver;
  // The service is set to start automatically at boot as well as being started below.
  config.startType = host::kServiceAutoStart;
  config.errorControl = host::kServiceErrorNormal;
  // Relative to the system root, this matches the drivers folder where CopyToSystemFolders put the
  // file.
  config.binaryPath = "System32\\drivers\\" + fileName;
  const uint32_t created = scm.CreateService(manager, config, host::kServiceAllAccess, &service);
  // An existing or pending service is opened and reused, so reinstalling succeeds; the
  // configuration above is not applied to it.
  if (created == host::kErrorServiceExists || created == host::kErrorIoPending) {
    if (scm.OpenService(manager, kServiceName, host::kServiceAllAccess, &service) != 0)
      return InstallResult::ServiceNotOpened;
  } else if (created != 0) {
    return InstallResult::ServiceNotCreated;
  }

  const uint32_t started = scm.StartService(service);
  // A service that is already running counts as success.
  if (started == 0 || started == host::kErrorServiceAlreadyRunning) return InstallResult::Success;
  // A start still pending is reported as busy, not as a failure to start.
  if (started == host::kErrorIoPending) return InstallResult::ServiceBusy;
  return InstallResult::ServiceNotStarted;
}

RemoveResult RemoveDriverService(host::Host &host, const DriverFiles &files) {
  if (!EnableLoadDriverPrivilege(host)) return RemoveResult::PrivilegeNotObtained;
  host::ServiceControlManager scm(host);
  host::ScHandle manager, service;
  if (scm.OpenSCManager(host::kScManagerAllAccess, &manager) != 0) return RemoveResult::ManagerNotOpened;
  if (scm.OpenService(manager, kServiceName, host::kServiceAllAccess, &service) != 0)
    return RemoveResult::ServiceNotOpened;
  uint32_t state = 0;
  // Any error from the stop ends removal with the service and the file still in place.
  if (scm.ControlService(service, host::kServiceControlStop, &state) != 0) return RemoveResult::ServiceNotStopped;
  if (scm.DeleteService(service) != 0) return RemoveResult::ServiceNotDeleted;
  // The file is deleted only after the service is gone.
  if (!files.WithoutRedirection([&] { return files.DeleteFromSystemFolders(kDriverFile, true); }))
    return RemoveResult::DriverNotDeleted;
  return RemoveResult::Success;
}

} // namespace installer
