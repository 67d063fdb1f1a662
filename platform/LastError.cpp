/*
 * Keeps a last error for each thread in Windows numbering, maps errno values into that numbering,
 * and turns a number into user-facing text from a fixed table.
 */
#include "platform/LastError.h"

#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

// One per thread, so a failure in one thread never overwrites the error another thread is about to
// report.
thread_local uint32_t lastError = 0;

struct ErrorText {
  uint32_t error;
  const char *text;
};

constexpr ErrorText kTexts[] = {
    {kErrorSuccess, "操作已成功完成。"},
    {kErrorInvalidFunction, "设备不支持此功能。"},
    {kErrorFileNotFound, "找不到该设备。"},
    {kErrorAccessDenied, "无法访问该设备：它正被其他程序使用，或没有访问权限。"},
    {kErrorInvalidHandle, "设备句柄无效。"},
    {kErrorNotEnoughMemory, "内存不足。"},
    {kErrorBadCommand, "设备不接受此命令。"},
    {kErrorGenFailure, "设备已不工作（可能已被拔出）。"},
    {kErrorInvalidParameter, "参数不正确。"},
    {kErrorOperationAborted, "I/O 操作已被取消。"},
    {kErrorIoIncomplete, "I/O 操作尚未完成。"},
    {kErrorIoPending, "I/O 操作正在进行。"},
    {kErrorIoDevice, "设备发生 I/O 错误。"},
};

} // namespace

uint32_t GetLastError() { return lastError; }
void SetLastError(uint32_t error) { lastError = error; }

uint32_t ErrorFromErrno(int error) {
  switch (error) {
  case 0: return kErrorSuccess;
  case ENOENT:
  case ENXIO:
  case ENODEV:
  case ENOTDIR: return kErrorFileNotFound;
  case EACCES:
  case EPERM:
  case EBUSY:
  // A device that is busy or locked elsewhere is reported as access denied.
  case EWOULDBLOCK: return kErrorAccessDenied;
  case EBADF: return kErrorInvalidHandle;
  case ENOMEM: return kErrorNotEnoughMemory;
  case EINVAL: return kErrorInvalidParameter;
  case ENOTTY: return kErrorInvalidFunction;
  case EIO: return kErrorIoDevice;
  // Unlisted errno values, for example ENOSPC, all become kErrorGenFailure (31).
  default: return kErrorGenFailure;
  }
}

std::string SystemErrorText(uint32_t error) {
  for (const ErrorText &t : kTexts)
    if (t.error == error) return std::string(t.text) + "\r\n";
  char text[64];
  // An unlisted number, for example 1234, gets the generic text with 1234 in it; 64 bytes hold the
  // text with any 32-bit number.
  std::snprintf(text, sizeof text, "未知错误 (%u)。\r\n", error);
  return text;
}

} // namespace platform
