// The calling thread's last error as a Windows error number, and the system's text for
// such a number: what the serial layer's callers report to the user.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorBadCommand = 22;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorOperationAborted = 995;
inline constexpr uint32_t kErrorIoIncomplete = 996;
inline constexpr uint32_t kErrorIoPending = 997;
inline constexpr uint32_t kErrorIoDevice = 1117;

uint32_t GetLastError();
void SetLastError(uint32_t error);

// The Windows error number that stands for a POSIX errno.
uint32_t ErrorFromErrno(int error);

// The system's description of `error` in the user's language, ending in "\r\n" as the
// system's texts do; numbers without a description get a generic text with the number.
std::string SystemErrorText(uint32_t error);

} // namespace platform
