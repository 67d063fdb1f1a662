// The text helpers: GBK in and out.
#include <gtest/gtest.h>

#include "platform/AnsiText.h"

namespace {

TEST(AnsiText, GbkComesInAndGoesOutWhole) {
  struct Case {
    std::string ansi;
    std::u16string wide;
  } cases[] = {
      {"", u""},
      {"KDX serial port test characters.", u"KDX serial port test characters."},
      {"\xC9\xE8\xD6\xC3\xCA\xA7\xB0\xDC\xA3\xA1", u"设置失败！"},
      {"\xB0\xE6\xB1\xBE V3.1", u"版本 V3.1"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(platform::TextFromAnsi(c.ansi), c.wide);
    EXPECT_EQ(platform::TextToAnsi(c.wide), c.ansi);
  }
}

TEST(AnsiText, BytesThatAreNotGbkBecomeReplacementCharacters) {
  struct Case {
    std::string ansi;
    std::u16string wide;
  } cases[] = {
      {"\xFF", u"\uFFFD"},                   // no GBK byte at all
      {"ab\xB0", u"ab\uFFFD"},               // a lead byte cut off at the end
      {"\xB0 A\xB0\xE6", u"\uFFFD A版"},      // a lead byte followed by a blank
      {std::string("x\0y", 3), std::u16string(u"x\0y", 3)}, // zero bytes are kept where the count says so
  };
  for (const Case &c : cases) EXPECT_EQ(platform::TextFromAnsi(c.ansi), c.wide);
}

TEST(AnsiText, CharactersGbkCannotHoldBecomeQuestionMarks) {
  EXPECT_EQ(platform::TextToAnsi(u"a\U0001F600b"), "a?b");   // outside GBK
  EXPECT_EQ(platform::TextToAnsi(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x?y"); // lone surrogate
}

} // namespace
