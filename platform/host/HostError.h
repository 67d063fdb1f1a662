// The Windows error numbers that the emulated host answers with.
#pragma once
#include <cstdint>
#include <string>

namespace host {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorCallNotImplemented = 120;
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;
inline constexpr uint32_t kErrorIoPending = 997;
inline constexpr uint32_t kErrorRegistryCorrupt = 1015;
inline constexpr uint32_t kErrorRegistryIoFailed = 1016;
inline constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr uint32_t kErrorServiceNotActive = 1062;
inline constexpr uint32_t kErrorServiceExists = 1073;
inline constexpr uint32_t kErrorNotAllAssigned = 1300;
inline constexpr uint32_t kErrorNoSuchPrivilege = 1313;
inline constexpr uint32_t kErrorTimeout = 1460;

// What an error of the host's own store means, for messages to the user.
inline const char *StoreErrorText(uint32_t error) {
  switch (error) {
  case kErrorRegistryCorrupt: return "is damaged (not a JSON object, or a setting out of range)";
  case kErrorRegistryIoFailed: return "cannot be read";
  case kErrorAccessDenied: return "cannot be locked or written (root does not write into a folder of another user)";
  case kErrorTimeout: return "stayed locked by another process for 5 s";
  default: return "cannot be used";
  }
}

// Why the host in root cannot be used, as one line for the user.
inline std::string HostOpenErrorText(const std::string &root, uint32_t error) {
  if (error == kErrorPathNotFound) return "the host folder " + root + " cannot be created";
  return "the host store " + root + "/host.json " + StoreErrorText(error) + " (error " + std::to_string(error) +
         "); it is left as it is";
}

} // namespace host
