// Texts from a slave on their way to a terminal, a log or a window: no control
// character gets through; every other character, UTF-8 or GBK, stays as it was.
#include <gtest/gtest.h>

#include "platform/PrintableText.h"

namespace {

TEST(PrintableText, ControlCharactersBecomeQuestionMarksAndNothingElseChanges) {
  const struct {
    const char *name;
    std::string text, shown;
  } cases[] = {
      {"plain", "HW V1.2", "HW V1.2"},
      {"an escape sequence that clears the screen", "V1\x1b[2J", "V1?[2J"},
      {"the first and last C0 control", std::string("a\x00" "b\x1f" "c", 5), "a?b?c"},
      {"tab, line feed, carriage return", "a\tb\nc\rd", "a?b?c?d"},
      {"DEL", "a\x7f", "a?"},
      {"the first and last C1 control as UTF-8", "a\xc2\x80" "b\xc2\x9f", "a?b?"},
      {"CSI as a lone byte", "a\x9b" "2J", "a?2J"},
      {"the first printable character after C1", "\xc2\xa0", "\xc2\xa0"},
      {"Chinese in UTF-8", "\xe7\x89\x88\xe6\x9c\xac", "\xe7\x89\x88\xe6\x9c\xac"},
      {"Chinese in GBK", "\xb0\xe6\xb1\xbe", "\xb0\xe6\xb1\xbe"},
      {"a cut-off UTF-8 character: its C1 byte alone", "a\xe7\x89", "a\xe7?"},
      {"an overlong form of ESC", "\xc0\x9b", "\xc0?"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::PrintableText(c.text), c.shown);
  }
}

TEST(PrintableText, WideTextLosesItsControlCharactersToo) {
  EXPECT_EQ(platform::PrintableText(std::u16string(u"V\u001b[2J\u007f\u0080\u009f\u00a0\u7248")),
            u"V?[2J???\u00a0\u7248");
}

} // namespace
