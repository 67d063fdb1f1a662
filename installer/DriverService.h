// Installing and removing the kernel service "NPF" of the packet-capture driver,
// with its driver file, and the load-driver privilege both need.
#pragma once
#include <string>

#include "installer/DriverFiles.h"
#include "platform/host/Host.h"

namespace installer {

inline constexpr const char *kServiceName = "NPF";
inline constexpr const char *kServiceDisplayName = "NetGroup Packet Filter Driver";
inline constexpr const char *kDriverFile = "npf.sys";

enum class InstallResult {
  Success = 0,
  DriverNotCopied = 1,
  ManagerNotOpened = 2,
  ServiceNotCreated = 3,
  ServiceNotOpened = 4,
  ServiceNotStarted = 5,
  ServiceBusy = 6, // the start answered "pending" (997)
  PrivilegeNotObtained = 7,
};

enum class RemoveResult {
  Success = 0,
  PrivilegeNotObtained = 1,
  DriverNotDeleted = 2,
  ManagerNotOpened = 3,
  ServiceNotOpened = 4,
  ServiceNotStopped = 5,
  ServiceNotDeleted = 6,
};

// True only when the token really has the privilege enabled afterwards.
bool EnableLoadDriverPrivilege(host::Host &host);

// Copies the driver from sourceFolder (ending in a separator) and creates and starts
// the service; an existing service is used as it is.
InstallResult InstallDriverService(host::Host &host, const DriverFiles &files, const std::string &sourceFolder,
                                   const std::string &fileName);

// Stops and deletes the service, then deletes the driver file. A service that is not
// running is not removed.
RemoveResult RemoveDriverService(host::Host &host, const DriverFiles &files);

} // namespace installer
