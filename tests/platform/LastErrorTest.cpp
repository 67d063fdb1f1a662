// The text a failed port operation shows for its error: each code its own, the first and
// the last of the known ones included, and a number for the others.
#include <gtest/gtest.h>

#include "platform/LastError.h"

namespace {

TEST(SystemErrorTexts, EachCodeItsOwnTextAndUnknownCodesTheirNumber) {
  const struct {
    uint32_t error;
    const char *text;
  } cases[] = {
      {platform::kErrorSuccess, "操作已成功完成。\r\n"},
      {platform::kErrorAccessDenied, "无法访问该设备：它正被其他程序使用，或没有访问权限。\r\n"},
      {platform::kErrorIoDevice, "设备发生 I/O 错误。\r\n"},
      {4242, "未知错误 (4242)。\r\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(platform::SystemErrorText(c.error), c.text) << c.error;
}

} // namespace
