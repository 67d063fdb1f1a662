// The card's production date, serial number and settings word as they are shown, and
// numbers read from what the user typed.
#include <gtest/gtest.h>

#include "panels/CardTexts.h"
#include "panels/NumberText.h"

namespace {

TEST(CardTexts, DateIsYearMonthDayFromTheHighBytesDown) {
  EXPECT_EQ(ProductionDateText(0x20240517), "2024.05.17");
  // Digits beyond 9 still show as hex digits; nothing is checked or converted.
  EXPECT_EQ(ProductionDateText(0xABCD0C1F), "ABCD.0C.1F");
  EXPECT_EQ(ProductionDateText(0), "0000.00.00");
}

TEST(CardTexts, SerialIsTheFirstHalfThenTheSecondZeroPadded) {
  EXPECT_EQ(SerialNumberText(0x26, 0x00C0FFEE), "0000002600C0FFEE");
  EXPECT_EQ(SerialNumberText(0xFFFFFFFF, 0), "FFFFFFFF00000000");
}

TEST(CardTexts, SettingsBitsAreNamedFromTheirOwnBit) {
  // Counter 2 counts down and PWM 1 is active high; every other named bit is clear, and
  // bits that have no name (here bit 15) are not shown.
  const std::vector<SettingBit> bits = SettingsBits(uint16_t((1u << 13) | (1u << 0) | (1u << 15)));
  ASSERT_EQ(bits.size(), 6u);
  for (const SettingBit &b : bits) {
    const bool expected = b.bit == 13 || b.bit == 0;
    EXPECT_EQ(b.set, expected) << b.name;
  }
  const auto byBit = [&](unsigned bit) {
    for (const SettingBit &b : bits)
      if (b.bit == bit) return b;
    return SettingBit{};
  };
  EXPECT_EQ(byBit(13).name, "counter 2 direction");
  EXPECT_EQ(byBit(13).setting, "递减");
  EXPECT_EQ(byBit(12).setting, "递增");
  EXPECT_EQ(byBit(0).setting, "高电平有效");
  EXPECT_EQ(byBit(9).name, "counter 2 input polarity");
  EXPECT_EQ(byBit(9).setting, "低电平或下降沿有效");
}

TEST(CardTexts, BitsTextShowsBit15First) { EXPECT_EQ(BitsText(0x8008), "1000 0000 0000 1000"); }

TEST(NumberText, ReadsTheNumberAfterWhateverComesFirst) {
  struct Case {
    std::u16string text;
    double value;
  } cases[] = {
      {u"5", 5},          {u"1000.0", 1000},     {u"-0.1", -0.1},       {u"  2.5 V", 2.5},
      {u"V=7", 7},        {u"", 0},              {u"abc", 0},           {u"-", 0},
      {u".5", 0.5},       {u"电压10", 10},        {u"1e3", 1000},
      // Only the first 14 characters count.
      {u"12345678901234567", 12345678901234},
  };
  for (const Case &c : cases) EXPECT_DOUBLE_EQ(NumberFromText(c.text), c.value) << c.value;
}

} // namespace
