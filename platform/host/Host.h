// One emulated Windows host, kept in a root folder: its version and architecture,
// whether programs on it run with administrator rights, the faults injected into its
// operations, and the calls for version, privilege and system library queries. The
// registry, the service database and the files have classes of their own that work
// on a Host.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/HostStore.h"

namespace host {

inline constexpr uint32_t kMaxFaultDelayMs = 10000;

// Processor architectures as the native system information names them.
inline constexpr uint16_t kArchitectureIntel = 0;
inline constexpr uint16_t kArchitectureItanium = 6;
inline constexpr uint16_t kArchitectureAmd64 = 9;

inline constexpr uint8_t kProductWorkstation = 1;
inline constexpr uint8_t kProductDomainController = 2;
inline constexpr uint8_t kProductServer = 3;

struct HostSettings {
  uint32_t major = 10;
  uint32_t minor = 0;
  uint8_t productType = kProductWorkstation;
  uint16_t architecture = kArchitectureAmd64;
  // Stands for running as administrator: full access to the service manager and
  // the load-driver privilege.
  bool administrator = true;
};

class Host {
public:
  // Opens the host in root and lays out a new one (64-bit Windows 10 workstation,
  // administrator) when the folder holds none. processIs32Bit: the calling program
  // is a 32-bit one, so WOW64 file redirection applies to it on a 64-bit host.
  explicit Host(std::string root, bool processIs32Bit = false);

  const std::string &Root() const { return store_.Root(); }
  // 0 when the root could be laid out and read, else why not.
  uint32_t InitError() const { return initError_; }
  bool ProcessIs32Bit() const { return processIs32Bit_; }
  HostStore &Store() { return store_; }

  // The stored settings; fields that are missing or of another type read as the
  // defaults. A store that cannot be read gives its error, and so does a product type
  // or an architecture too large for its field: wrapping it would make up a Windows.
  uint32_t Settings(HostSettings *settings) const;
  uint32_t WriteSettings(const HostSettings &settings);
  // False also when the settings cannot be read; the operations that use it have
  // asked Fault first, which reports such a store.
  bool Is64Bit() const;

  // Makes op fail with error (after waiting delayMs, at most kMaxFaultDelayMs), for tests. op is an operation
  // name such as "CopyFile", or "CopyFile:wpcap.dll" to hit only calls whose argument
  // contains that text (letter case ignored). Error 0 with a delay only slows op down.
  uint32_t SetFault(const std::string &op, uint32_t error, uint32_t delayMs = 0);
  uint32_t ClearFaults();
  // The error injected into op for this argument, 0 if none; waits the delay first.
  // A store that cannot be read or parsed is reported here, so every operation that
  // starts by asking fails with the store's error instead of working on defaults.
  uint32_t Fault(std::string_view op, std::string_view argument = {}) const;

  // NetWkstaGetInfo level 100: the Windows version.
  uint32_t NetWkstaGetInfo(uint32_t *major, uint32_t *minor) const;
  // GetNativeSystemInfo: the processor architecture.
  uint32_t NativeArchitecture(uint16_t *architecture) const;
  // GetVersionEx with the extended record: the product type.
  uint32_t GetVersionEx(uint8_t *productType) const;

  // The steps of enabling a privilege of the process token. AdjustTokenPrivileges
  // returns, as on Windows, 0 when the call succeeded and the privilege is enabled,
  // kErrorNotAllAssigned when the call succeeded without enabling it (not held), and
  // any other error when the call failed.
  uint32_t OpenProcessToken(uint32_t access) const;
  uint32_t LookupPrivilegeValue(std::string_view name) const;
  uint32_t AdjustTokenPrivileges(std::string_view name) const;

  // LoadLibrary and GetProcAddress for the system libraries: 0 when the library
  // loads, or has the entry point.
  uint32_t LoadLibrary(std::string_view library) const;
  uint32_t GetProcAddress(std::string_view library, std::string_view entry) const;

private:
  void Init();

  HostStore store_;
  bool processIs32Bit_;
  uint32_t initError_ = 0;
};

} // namespace host
