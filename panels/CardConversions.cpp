#include "panels/CardConversions.h"

#include <cmath>

namespace {
constexpr double kVoltsPerCode = 10.0 * (1.0 / 4096.0);
}

double AdCodeToVolts(uint16_t code) { return code * kVoltsPerCode; }

std::optional<uint16_t> DaVoltsToCode(double volts) {
  if (!(volts >= 0.0 && volts <= 10.0)) return std::nullopt; // also refuses NaN
  const auto code = static_cast<uint32_t>(volts / 10.0 * 4096.0);
  return uint16_t(code >= 4096 ? 4095 : code);
}

double DaCodeToVolts(uint16_t code) { return code * kVoltsPerCode; }

std::optional<int32_t> PwmFrequencyToCode(double hertz) {
  const double scaled = std::trunc(hertz * 65536.0);
  // Compared as doubles before converting: converting a value that does not fit is
  // undefined, and 2^31 and -2^31 are exact in a double.
  if (!(scaled >= -2147483648.0 && scaled < 2147483648.0)) return std::nullopt;
  return static_cast<int32_t>(scaled);
}

double PwmFrequencyCodeToHz(uint32_t code) { return code * (1.0 / 65536.0); }

std::optional<uint16_t> PwmDutyToCode(double fraction) {
  if (!(fraction >= 0.0 && fraction <= 1.0)) return std::nullopt;
  const auto code = static_cast<uint32_t>(fraction * 65536.0);
  return uint16_t(code >= 65536 ? 65535 : code);
}

double PwmDutyCodeToPercent(uint16_t code) { return code * 100.0 * (1.0 / 65536.0); }
