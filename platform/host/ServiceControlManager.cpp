/*
 * Emulates the Windows service control calls over the host store: a service is a registry key
 * written through Registry, and its run state is an entry in the store's "services" table. A
 * caller opens a manager handle with OpenSCManager, gets a service handle from CreateService or
 * OpenService, and passes that handle to the start, stop, delete and query calls. A handle holds
 * only a name and the access it was opened for, so every call checks the store again. Reads take a
 * snapshot with Store().Read, and changes run inside Store().Update, where the lambda's code
 * becomes the call's result. Before any work, most calls return a nonzero code from host_.Fault
 * for their name unchanged.
 */
#include "platform/host/ServiceControlManager.h"

#include <filesystem>
#include <system_error>

#include "platform/host/FileSystem.h"
#include "platform/host/HostError.h"
#include "platform/host/JsonField.h"
#include "platform/host/NoCase.h"
#include "platform/host/Registry.h"

namespace host {
namespace {

// What a program without administrator rights may ask for.
constexpr uint32_t kManagerReadAccess = kScManagerConnect | kScManagerEnumerateService | kScManagerQueryLockStatus;
// OpenService refuses a non-administrator who asks for any bit outside this mask; for example
// kServiceStart alone is outside it, so starting a service needs administrator rights.
constexpr uint32_t kServiceReadAccess = kServiceQueryConfig | kServiceQueryStatus | 0x0008 | 0x0080 | 0x20000;

// CreateService refuses names that contain a slash or a backslash, so each service is exactly one
// key level below kServicesKey.
std::string ServiceKey(const std::string &name) { return std::string(kServicesKey) + "\\" + name; }

// A key counts as a service only when it has a "Type" value of type Dword; a key without one is
// treated as absent.
bool ServiceExists(const nlohmann::json &doc, const std::string &name) {
  RegValue type;
  return Registry::Query(doc, ServiceKey(name), "Type", &type) && type.type == RegType::Dword;
}

// The run states are kept in the store's "services" table under the service name in
// lower case, since service names ignore letter case. A store without that table, or
// with something else in its place, is damaged: the operations that need it refuse
// with kErrorRegistryCorrupt rather than guess or throw.
bool HasRunStates(const nlohmann::json &doc) {
  const nlohmann::json *services = Field(doc, "services");
  return services && services->is_object();
}

// Calls doc.at on "services", which throws if the table is missing, so each caller checks
// HasRunStates first. A service with no entry in the table reads as stopped.
uint32_t RunState(const nlohmann::json &doc, const std::string &name) {
  const nlohmann::json *service = Field(doc.at("services"), LowerAscii(name));
  return service ? U32Field(*service, "state", kServiceStopped) : kServiceStopped;
}

// Replaces the whole entry with one that holds only "state", so any other field kept there is
// dropped.
void SetRunState(nlohmann::json &doc, const std::string &name, uint32_t state) {
  doc["services"][LowerAscii(name)] = {{"state", state}};
}

// A handle from OpenSCManager has manager set and no name, so it fails this check; only service
// handles pass.
bool ValidService(const ScHandle &h) { return h.valid && !h.manager && !h.service.empty(); }

} // namespace

// A non-administrator may ask only for read bits; for example access 0x3 (connect plus create)
// leaves 0x2 after the read bits are masked out, so the call returns kErrorAccessDenied.
uint32_t ServiceControlManager::OpenSCManager(uint32_t access, ScHandle *manager) const {
  if (const uint32_t error = host_.Fault("OpenSCManager")) return error;
  HostSettings settings;
  if (const uint32_t error = host_.Settings(&settings)) return error;
  if ((access & ~kManagerReadAccess) && !settings.administrator) return kErrorAccessDenied;
  *manager = {true, true, {}, access};
  return 0;
}

// The create right is checked on the manager handle; the new service handle carries `access`
// exactly as requested.
uint32_t ServiceControlManager::CreateService(const ScHandle &manager, const ServiceConfig &config, uint32_t access,
                                              ScHandle *service) {
  if (!manager.valid || !manager.manager) return kErrorInvalidHandle;
  if (!(manager.access & kScManagerCreateService)) return kErrorAccessDenied;
  // An empty name, or one with a slash, would not map to a single key below kServicesKey.
  if (config.name.empty() || config.name.find_first_of("\\/") != std::string::npos) return kErrorInvalidParameter;
  if (const uint32_t error = host_.Fault("CreateService", config.name)) return error;
  // The existence check runs inside the update, against the document that is written, so two
  // creates of the same name cannot both succeed.
  const uint32_t error = host_.Store().Update([&](nlohmann::json &doc) {
    if (!HasRunStates(doc)) return kErrorRegistryCorrupt;
    if (ServiceExists(doc, config.name)) return kErrorServiceExists;
    const std::string key = ServiceKey(config.name);
    Registry::Delete(doc, key); // a leftover key without a service is replaced
    Registry::Set(doc, key, "Type", RegValue::Number(config.type));
    Registry::Set(doc, key, "Start", RegValue::Number(config.startType));
    Registry::Set(doc, key, "ErrorControl", RegValue::Number(config.errorControl));
    // ImagePath is stored as an expandable string; StartService later reads its text as a path
    // relative to the system root.
    Registry::Set(doc, key, "ImagePath", RegValue::Text(config.binaryPath, RegType::ExpandString));
    Registry::Set(doc, key, "DisplayName", RegValue::Text(config.displayName));
    SetRunState(doc, config.name, kServiceStopped);
    return kErrorSuccess;
  });
  if (error) return error;
  *service = {true, false, config.name, access};
  return 0;
}

// Existence is checked before access, so a name that does not exist gives
// kErrorServiceDoesNotExist even to a caller who asked for too much access.
uint32_t ServiceControlManager::OpenService(const ScHandle &manager, const std::string &name, uint32_t access,
                                            ScHandle *service) const {
  if (!manager.valid || !manager.manager) return kErrorInvalidHandle;
  if (const uint32_t error = host_.Fault("OpenService", name)) return error;
  nlohmann::json doc;
  if (const uint32_t error = host_.Store().Read(&doc)) return error;
  if (!ServiceExists(doc, name)) return kErrorServiceDoesNotExist;
  HostSettings settings;
  if (const uint32_t error = host_.Settings(&settings)) return error;
  if ((access & ~kServiceReadAccess) && !settings.administrator) return kErrorAccessDenied;
  *service = {true, false, name, access};
  return 0;
}

// The image file is checked against a read snapshot first, and then the state change runs in an
// update that checks existence again, because the service may have been deleted in between.
uint32_t ServiceControlManager::StartService(const ScHandle &service) {
  if (!ValidService(service)) return kErrorInvalidHandle;
  if (!(service.access & kServiceStart)) return kErrorAccessDenied;
  if (const uint32_t error = host_.Fault("StartService", service.service)) return error;
  nlohmann::json doc;
  if (const uint32_t error = host_.Store().Read(&doc)) return error;
  if (!ServiceExists(doc, service.service)) return kErrorServiceDoesNotExist;
  RegValue image;
  // A missing ImagePath, or one stored as a number, gives the same error as a missing file.
  if (!Registry::Query(doc, ServiceKey(service.service), "ImagePath", &image) || image.type == RegType::Dword)
    return kErrorFileNotFound;
  // The kernel loads the image itself, never through redirection.
  std::error_code ec;
  const std::string native = FileSystem(host_).NativePath(FileSystem::SystemRoot() + "\\" + image.text, false);
  // A filesystem error is held in ec rather than thrown, so is_regular_file returns false and the
  // call reports kErrorFileNotFound.
  if (!std::filesystem::is_regular_file(native, ec)) return kErrorFileNotFound;
  return host_.Store().Update([&](nlohmann::json &doc) {
    if (!ServiceExists(doc, service.service)) return kErrorServiceDoesNotExist;
    if (!HasRunStates(doc)) return kErrorRegistryCorrupt;
    // A service with no run entry counts as stopped, so it can be started.
    if (RunState(doc, service.service) == kServiceRunning) return kErrorServiceAlreadyRunning;
    SetRunState(doc, service.service, kServiceRunning);
    return kErrorSuccess;
  });
}

// Checks run in a fixed order: handle, control code, access right, injected error. A bad control
// is therefore reported even on a handle that has no stop right.
uint32_t ServiceControlManager::ControlService(const ScHandle &service, uint32_t control, uint32_t *state) {
  if (!ValidService(service)) return kErrorInvalidHandle;
  if (control != kServiceControlStop) return kErrorInvalidParameter;
  if (!(service.access & kServiceStop)) return kErrorAccessDenied;
  if (const uint32_t error = host_.Fault("ControlService", service.service)) return error;
  return host_.Store().Update([&](nlohmann::json &doc) {
    if (!ServiceExists(doc, service.service)) return kErrorServiceDoesNotExist;
    if (!HasRunStates(doc)) return kErrorRegistryCorrupt;
    if (RunState(doc, service.service) != kServiceRunning) return kErrorServiceNotActive;
    // *state is written only when the stop succeeds; on every error it is left unchanged.
    SetRunState(doc, service.service, kServiceStopped);
    *state = kServiceStopped;
    return kErrorSuccess;
  });
}

// Removes both the registry key and the run entry. Handles already open still look valid, but
// later calls on them return kErrorServiceDoesNotExist.
uint32_t ServiceControlManager::DeleteService(const ScHandle &service) {
  if (!ValidService(service)) return kErrorInvalidHandle;
  if (!(service.access & kServiceDelete)) return kErrorAccessDenied;
  if (const uint32_t error = host_.Fault("DeleteService", service.service)) return error;
  return host_.Store().Update([&](nlohmann::json &doc) {
    if (!ServiceExists(doc, service.service)) return kErrorServiceDoesNotExist;
    if (!HasRunStates(doc)) return kErrorRegistryCorrupt;
    Registry::Delete(doc, ServiceKey(service.service));
    doc["services"].erase(LowerAscii(service.service));
    return kErrorSuccess;
  });
}

// Checks no access bit and consults no host_.Fault; any valid service handle can read the state.
uint32_t ServiceControlManager::QueryServiceStatus(const ScHandle &service, uint32_t *state) const {
  if (!ValidService(service)) return kErrorInvalidHandle;
  nlohmann::json doc;
  if (const uint32_t error = host_.Store().Read(&doc)) return error;
  if (!ServiceExists(doc, service.service)) return kErrorServiceDoesNotExist;
  if (!HasRunStates(doc)) return kErrorRegistryCorrupt;
  *state = RunState(doc, service.service);
  return 0;
}

// Does not need the run-state table. A value that is absent gives 0 or an empty string, and the
// name comes from the handle, not from the store.
uint32_t ServiceControlManager::QueryServiceConfig(const ScHandle &service, ServiceConfig *config) const {
  if (!ValidService(service)) return kErrorInvalidHandle;
  nlohmann::json doc;
  if (const uint32_t error = host_.Store().Read(&doc)) return error;
  if (!ServiceExists(doc, service.service)) return kErrorServiceDoesNotExist;
  const std::string key = ServiceKey(service.service);
  RegValue v;
  config->name = service.service;
  config->type = Registry::Query(doc, key, "Type", &v) ? v.dword : 0;
  config->startType = Registry::Query(doc, key, "Start", &v) ? v.dword : 0;
  config->errorControl = Registry::Query(doc, key, "ErrorControl", &v) ? v.dword : 0;
  config->binaryPath = Registry::Query(doc, key, "ImagePath", &v) ? v.text : "";
  config->displayName = Registry::Query(doc, key, "DisplayName", &v) ? v.text : "";
  return 0;
}

} // namespace host
