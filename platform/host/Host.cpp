/*
 * Keeps one emulated Windows host's settings and injected faults in a JSON document held by
 * HostStore, and answers Windows-style queries from it. Construction runs Init, which creates the
 * root, reads the document and, only when it is empty, writes a new one in a locked Update, then
 * lays out the system folders for the host's bitness. Each query reads the store again, so a
 * change written by another process shows on the next call. Every query except NativeArchitecture
 * starts with Fault, which injects test errors and also reports a store that cannot be read.
 */
#include "platform/host/Host.h"

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/host/HostError.h"
#include "platform/host/JsonField.h"
#include "platform/host/NoCase.h"

namespace host {
namespace fs = std::filesystem;

namespace {

// The only access bits OpenProcessToken accepts; any other bit makes it answer access denied.
constexpr uint32_t kTokenAdjustPrivileges = 0x20;
constexpr uint32_t kTokenQuery = 0x8;

// Built from the HostSettings defaults, so the stored values and Settings' fallbacks agree. The
// registry starts with two empty keys under HKEY_LOCAL_MACHINE, and there are no services or
// faults.
nlohmann::json NewDocument() {
  const HostSettings defaults;
  return {
      {"format", 1},
      {"windows",
       {{"major", defaults.major},
        {"minor", defaults.minor},
        {"productType", defaults.productType},
        {"architecture", defaults.architecture}}},
      {"administrator", defaults.administrator},
      {"faults", nlohmann::json::object()},
      {"registry",
       {{"HKEY_LOCAL_MACHINE",
         {{"SYSTEM\\CurrentControlSet\\Services", nlohmann::json::object()},
          {"Hardware\\DeviceMap\\SerialComm", nlohmann::json::object()}}}}},
      {"services", nlohmann::json::object()},
  };
}

// Intel, and any value other than these two, counts as 32-bit.
bool Is64BitArchitecture(uint16_t architecture) {
  return architecture == kArchitectureAmd64 || architecture == kArchitectureItanium;
}

// The folders every Windows of that bitness has; the WOW64 folder only on 64-bit.
void LayOutFolders(const std::string &root, bool is64Bit) {
  // Errors are ignored: a folder that could not be made shows up later as a failing file
  // operation.
  std::error_code ec;
  fs::create_directories(root + "/C/Windows/System32/drivers", ec);
  if (is64Bit) {
    fs::create_directories(root + "/C/Windows/SysWOW64/drivers", ec);
  } else { // only while empty
    // The inner folder goes first, because its parent cannot be removed while it is there.
    fs::remove(root + "/C/Windows/SysWOW64/drivers", ec);
    fs::remove(root + "/C/Windows/SysWOW64", ec);
  }
}

} // namespace

Host::Host(std::string root, bool processIs32Bit) : store_(std::move(root)), processIs32Bit_(processIs32Bit) {
  // Init's result is kept in initError_ instead of being thrown; callers check InitError.
  Init();
}

void Host::Init() {
  std::error_code ec;
  fs::create_directories(Root(), ec);
  if (ec) {
    initError_ = kErrorPathNotFound;
    return;
  }
  // Opening an existing host only reads it, so programs that merely look (the test
  // tool's driver check) write nothing.
  nlohmann::json doc;
  // A missing document reads as an empty object; an unreadable or damaged one stops Init with its
  // error and is left untouched.
  initError_ = store_.Read(&doc);
  if (initError_ != 0) return;
  bool created = false;
  if (doc.empty()) {
    // Emptiness is tested again under the exclusive lock, so when two processes open a new root at
    // once only one writes the new document, and only that one sets created.
    initError_ = store_.Update([&](nlohmann::json &current) {
      if (!current.empty()) return kErrorSuccess;
      current = NewDocument();
      created = true;
      return kErrorSuccess;
    });
  }
  // A new document holds the default architecture, Amd64, so it is laid out as 64-bit without
  // reading the store again; otherwise Is64Bit reads the stored architecture.
  if (initError_ == 0) LayOutFolders(Root(), created ? true : Is64Bit());
}

uint32_t Host::Settings(HostSettings *settings) const {
  HostSettings s;
  nlohmann::json doc;
  if (const uint32_t error = store_.Read(&doc)) return error;
  // A missing "windows" entry is read through an empty object, so each of its fields takes its
  // default.
  const nlohmann::json *windows = Field(doc, "windows");
  const nlohmann::json none = nlohmann::json::object();
  const nlohmann::json &w = windows ? *windows : none;
  s.major = U32Field(w, "major", s.major);
  s.minor = U32Field(w, "minor", s.minor);
  const uint32_t productType = U32Field(w, "productType", s.productType);
  const uint32_t architecture = U32Field(w, "architecture", s.architecture);
  // Range checked before narrowing: a productType of 256 would otherwise wrap to 0.
  if (productType > 0xFF || architecture > 0xFFFF) return kErrorRegistryCorrupt;
  s.productType = uint8_t(productType);
  s.architecture = uint16_t(architecture);
  s.administrator = BoolField(doc, "administrator", s.administrator);
  *settings = s;
  return kErrorSuccess;
}

uint32_t Host::WriteSettings(const HostSettings &s) {
  const uint32_t error = store_.Update([&](nlohmann::json &doc) {
    // The whole "windows" object is replaced, so other keys stored in it are dropped; the rest of
    // the document is kept.
    doc["windows"] = {
        {"major", s.major}, {"minor", s.minor}, {"productType", s.productType}, {"architecture", s.architecture}};
    doc["administrator"] = s.administrator;
    return kErrorSuccess;
  });
  // The folders follow the new architecture only after the write succeeded.
  if (error == 0) LayOutFolders(Root(), Is64BitArchitecture(s.architecture));
  return error;
}

bool Host::Is64Bit() const {
  HostSettings s;
  return Settings(&s) == 0 && Is64BitArchitecture(s.architecture);
}

uint32_t Host::SetFault(const std::string &op, uint32_t error, uint32_t delayMs) {
  return store_.Update([&](nlohmann::json &doc) {
    // A "faults" entry of another type is replaced, since indexing a non-object with a string
    // throws in nlohmann::json.
    if (!doc["faults"].is_object()) doc["faults"] = nlohmann::json::object();
    // Setting the same op again overwrites its earlier fault.
    doc["faults"][op] = {{"error", error}, {"delayMs", delayMs}};
    return kErrorSuccess;
  });
}

uint32_t Host::ClearFaults() {
  return store_.Update([](nlohmann::json &doc) {
    doc["faults"] = nlohmann::json::object();
    return kErrorSuccess;
  });
}

uint32_t Host::Fault(std::string_view op, std::string_view argument) const {
  nlohmann::json doc;
  if (const uint32_t error = store_.Read(&doc)) return error;
  const nlohmann::json *faults = Field(doc, "faults");
  if (!faults || !faults->is_object()) return 0;
  // Entries are tried in the object's key order and the first hit wins: with both "CopyFile" and
  // "CopyFile:x" set, the plain key sorts first and applies.
  for (const auto &[key, fault] : faults->items()) {
    const std::string_view name(key);
    // The key is split at its first colon; the op part must match exactly, case included, while
    // the text after the colon is searched for in the argument with case ignored.
    const size_t colon = name.find(':');
    const bool hits = colon == std::string_view::npos
                          ? name == op
                          : name.substr(0, colon) == op && ContainsNoCase(argument, name.substr(colon + 1));
    if (!hits) continue;
    // A fault delays an operation, never hangs it: the store is another user's to write.
    if (const uint32_t delayMs = std::min(U32Field(fault, "delayMs", 0), kMaxFaultDelayMs))
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // A hit whose error is 0 only delays, yet it still ends the search.
    return U32Field(fault, "error", 0);
  }
  return 0;
}

uint32_t Host::NetWkstaGetInfo(uint32_t *major, uint32_t *minor) const {
  if (const uint32_t error = Fault("NetWkstaGetInfo")) return error;
  HostSettings s;
  if (const uint32_t error = Settings(&s)) return error;
  *major = s.major;
  *minor = s.minor;
  return 0;
}

uint32_t Host::NativeArchitecture(uint16_t *architecture) const {
  HostSettings s;
  if (const uint32_t error = Settings(&s)) return error;
  *architecture = s.architecture;
  return 0;
}

uint32_t Host::GetVersionEx(uint8_t *productType) const {
  if (const uint32_t error = Fault("GetVersionEx")) return error;
  HostSettings s;
  if (const uint32_t error = Settings(&s)) return error;
  *productType = s.productType;
  return 0;
}

uint32_t Host::OpenProcessToken(uint32_t access) const {
  if (const uint32_t error = Fault("OpenProcessToken")) return error;
  // An access of 0x28 (both allowed bits) gives 0, and 0x29 gives access denied.
  return (access & ~(kTokenAdjustPrivileges | kTokenQuery)) ? kErrorAccessDenied : 0;
}

uint32_t Host::LookupPrivilegeValue(std::string_view name) const {
  if (const uint32_t error = Fault("LookupPrivilegeValue", name)) return error;
  // SeLoadDriverPrivilege is the only privilege there is, with case ignored.
  return EqualNoCase(name, "SeLoadDriverPrivilege") ? 0 : kErrorNoSuchPrivilege;
}

uint32_t Host::AdjustTokenPrivileges(std::string_view name) const {
  if (const uint32_t error = Fault("AdjustTokenPrivileges", name)) return error;
  HostSettings s;
  if (const uint32_t error = Settings(&s)) return error;
  // Only an administrator holds the privilege.
  return s.administrator ? 0 : kErrorNotAllAssigned;
}

uint32_t Host::LoadLibrary(std::string_view library) const {
  if (const uint32_t error = Fault("LoadLibrary", library)) return error;
  for (const char *known : {"Kernel32.dll", "Advapi32.dll", "Netapi32.dll"})
    if (EqualNoCase(library, known)) return 0;
  return kErrorModNotFound;
}

uint32_t Host::GetProcAddress(std::string_view library, std::string_view entry) const {
  // The fault argument is the entry name, not the library.
  if (const uint32_t error = Fault("GetProcAddress", entry)) return error;
  if (!EqualNoCase(library, "Kernel32.dll")) return kErrorProcNotFound;
  // The entry name must match exactly, case included, while the library name ignores case.
  for (const char *known : {"Wow64DisableWow64FsRedirection", "Wow64RevertWow64FsRedirection"})
    if (entry == known) return 0;
  return kErrorProcNotFound;
}

} // namespace host
