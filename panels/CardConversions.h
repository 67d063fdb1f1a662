// Conversions between the card's raw codes and volts, hertz and percent. Those that
// are defined on a range only give no value outside it, so that a caller can never
// write a code computed from a value the card cannot take.
#pragma once
#include <cstdint>
#include <optional>

// 12-bit AD code over 0..10 V.
double AdCodeToVolts(uint16_t code);
// 0..10 V to a 12-bit DA code, truncated; 10 V gives 4095.
std::optional<uint16_t> DaVoltsToCode(double volts);
double DaCodeToVolts(uint16_t code);
// Hertz to the card's 16.16 fixed-point code, truncated toward zero. The tool passes
// the code through a signed 32-bit integer, so 32768 Hz and more (and anything below
// -32768 Hz, or not a number) has no code.
std::optional<int32_t> PwmFrequencyToCode(double hertz);
// The code taken as unsigned: a code with the top bit set is a large positive frequency.
double PwmFrequencyCodeToHz(uint32_t code);
// 0..1 to fraction x 65536, truncated; 1 gives 0xFFFF.
std::optional<uint16_t> PwmDutyToCode(double fraction);
double PwmDutyCodeToPercent(uint16_t code);
