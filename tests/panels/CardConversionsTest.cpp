// Raw codes of the card against volts, hertz and percent.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "panels/CardConversions.h"

namespace {

// Used as an input to check that each conversion gives no code for NaN rather than some number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct DaCase {
  double volts;
  std::optional<uint16_t> code;
};

// The cases imply 409.6 codes per volt, truncated: 1.0 V gives 409.6 and so 409, and 0.0024 V
// gives 0.98 and so 0. 10.0 V would give 4096 but is expected as 4095. Anything above 10 V or
// below 0, and NaN, gives no code.
TEST(CardConversions, DaVoltsToCodeTruncatesAndRefusesOutsideTheRange) {
  const DaCase cases[] = {
      {10.0, 4095}, {5.0, 2048}, {1.0, 409}, {0.0, 0}, {9.9999, 4095}, {0.0024, 0},
      {10.001, std::nullopt}, {-0.1, std::nullopt}, {kNaN, std::nullopt}, {1e300, std::nullopt},
  };
  for (const DaCase &c : cases) EXPECT_EQ(DaVoltsToCode(c.volts), c.code) << c.volts << " V";
}

struct DutyCase {
  double fraction;
  std::optional<uint16_t> code;
};

// 0.5 giving 0x8000 means 65536 per unit, truncated: 0.99999 gives 65535.3 and so 0xFFFF. A full
// 1.0 would give 65536, one past 16 bits, but is expected as 0xFFFF.
TEST(CardConversions, PwmDutyToCodeKeepsToSixteenBits) {
  const DutyCase cases[] = {
      {1.0, 0xFFFF}, {0.5, 0x8000}, {0.0, 0}, {0.99999, 0xFFFF}, {1.0001, std::nullopt},
      {-0.001, std::nullopt}, {kNaN, std::nullopt},
  };
  for (const DutyCase &c : cases) EXPECT_EQ(PwmDutyToCode(c.fraction), c.code) << c.fraction;
}

struct FrequencyCase {
  double hertz;
  std::optional<int32_t> code;
};

// The code is hertz times 65536, so 1000 Hz becomes 1000 << 16 = 0x03E80000. 32768 Hz would be
// 2^31, one past the int32 maximum, and is refused. -32768 Hz is exactly the int32 minimum and is
// kept. 32767.99998 gives 2147483646.69 and truncates to 0x7FFFFFFE.
TEST(CardConversions, PwmFrequencyToCodeRefusesWhatASigned32BitCodeCannotHold) {
  const FrequencyCase cases[] = {
      {1000.0, 0x03E80000},
      {0.5, 0x8000},
      {1.0 / 131072.0, 0},                        // truncated toward zero
      {32767.99998, 0x7FFFFFFE},                  // just below the limit
      {32768.0 - 1.0 / 65536.0, 0x7FFFFFFF},      // the largest that fits
      {32768.0, std::nullopt},
      {1e12, std::nullopt},
      {-32768.0, std::numeric_limits<int32_t>::min()},
      {-32768.1, std::nullopt},
      {kNaN, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const FrequencyCase &c : cases) EXPECT_EQ(PwmFrequencyToCode(c.hertz), c.code) << c.hertz << " Hz";
}

TEST(CardConversions, CodesBackToUnits) {
  // 2048 / 409.6 is exactly 5.0, the same scale as the DA side.
  EXPECT_DOUBLE_EQ(AdCodeToVolts(4096 / 2), 5.0);
  EXPECT_DOUBLE_EQ(AdCodeToVolts(4095), 4095 / 409.6);
  EXPECT_DOUBLE_EQ(DaCodeToVolts(409), 409 / 409.6);
  // 0x03E80000 / 65536 = 1000, the inverse of the frequency case above.
  EXPECT_DOUBLE_EQ(PwmFrequencyCodeToHz(0x03E80000), 1000.0);
  // A code with the top bit set is a large frequency, not a negative one.
  EXPECT_DOUBLE_EQ(PwmFrequencyCodeToHz(0x80000000u), 32768.0);
  EXPECT_DOUBLE_EQ(PwmDutyCodeToPercent(0x8000), 50.0);
  // 65535 / 65536 * 100 is about 99.998, hence the 0.002 tolerance.
  EXPECT_NEAR(PwmDutyCodeToPercent(0xFFFF), 100.0, 0.002);
}

TEST(CardConversions, AVoltageWrittenReadsBackWithinOneCode) {
  // The steps from 0 by 0.37 reach 9.99 after 27 steps, with the sum accumulating in floating
  // point.
  for (double volts = 0; volts <= 10.0; volts += 0.37) {
    const std::optional<uint16_t> code = DaVoltsToCode(volts);
    ASSERT_TRUE(code);
    // Because of truncation, the read-back value is never above what was written and lags it by
    // less than one step of 10 / 4096 V. The 1e-12 absorbs rounding.
    EXPECT_LE(volts - DaCodeToVolts(*code), 10.0 / 4096 + 1e-12) << volts;
    EXPECT_GE(volts - DaCodeToVolts(*code), -1e-12) << volts;
  }
}

} // namespace
