// The service database of the emulated host. A service is its registry key below
// SYSTEM\CurrentControlSet\Services, as on Windows: creating a service writes the key
// with its settings and deleting it removes the key. Whether it runs is kept beside
// the registry in the host store. A kernel driver starts only when its image file
// (relative to the system root) is there.
#pragma once
#include <cstdint>
#include <string>

#include "platform/host/Host.h"

namespace host {

inline constexpr uint32_t kScManagerConnect = 0x0001;
inline constexpr uint32_t kScManagerCreateService = 0x0002;
inline constexpr uint32_t kScManagerEnumerateService = 0x0004;
inline constexpr uint32_t kScManagerQueryLockStatus = 0x0010;
inline constexpr uint32_t kScManagerAllAccess = 0xF003F;

inline constexpr uint32_t kServiceQueryConfig = 0x0001;
inline constexpr uint32_t kServiceQueryStatus = 0x0004;
inline constexpr uint32_t kServiceStart = 0x0010;
inline constexpr uint32_t kServiceStop = 0x0020;
inline constexpr uint32_t kServiceDelete = 0x10000;
inline constexpr uint32_t kServiceAllAccess = 0xF01FF;

inline constexpr uint32_t kServiceKernelDriver = 1;
inline constexpr uint32_t kServiceAutoStart = 2;
inline constexpr uint32_t kServiceErrorNormal = 1;
inline constexpr uint32_t kServiceControlStop = 1;

inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceRunning = 4;

inline constexpr const char *kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

struct ServiceConfig {
  std::string name;
  std::string displayName;
  uint32_t type = kServiceKernelDriver;
  uint32_t startType = kServiceAutoStart;
  uint32_t errorControl = kServiceErrorNormal;
  std::string binaryPath;
};

// An open handle of the manager or of one service, with the access it was opened for.
struct ScHandle {
  bool valid = false;
  bool manager = false;
  std::string service;
  uint32_t access = 0;
};

class ServiceControlManager {
public:
  explicit ServiceControlManager(Host &host) : host_(host) {}

  // Every call returns 0 or the Windows error number.
  uint32_t OpenSCManager(uint32_t access, ScHandle *manager) const;
  uint32_t CreateService(const ScHandle &manager, const ServiceConfig &config, uint32_t access, ScHandle *service);
  uint32_t OpenService(const ScHandle &manager, const std::string &name, uint32_t access, ScHandle *service) const;
  uint32_t StartService(const ScHandle &service);
  // Only the stop control is known; *state is the service's state afterwards.
  uint32_t ControlService(const ScHandle &service, uint32_t control, uint32_t *state);
  uint32_t DeleteService(const ScHandle &service);
  uint32_t QueryServiceStatus(const ScHandle &service, uint32_t *state) const;
  uint32_t QueryServiceConfig(const ScHandle &service, ServiceConfig *config) const;

private:
  Host &host_;
};

} // namespace host
