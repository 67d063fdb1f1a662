/*
 * Turns the words after `set` into a CardSetting. Each voltage, frequency and duty is passed
 * through the card's own conversions (DaVoltsToCode, PwmFrequencyToCode, PwmDutyToCode), so a
 * value the card could not take is refused as a usage message. ParseCardSetting returns an empty
 * string on success. kSettings drives three things at once: the lookup of settings bits, the list
 * CardSettingNames returns, and the names quoted in the unknown-name message.
 */
#include "cli/quarnctl/CardSetting.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "cli/quarnctl/ValueCodec.h"
#include "panels/CardConversions.h"

namespace {

struct SettingName {
  const char *name;
  IoSettingsFamily family;
  int channel;
};

constexpr SettingName kSettings[] = {
    {"pwm1-polarity", IoSettingsFamily::PwmPolarity, 0},
    {"pwm2-polarity", IoSettingsFamily::PwmPolarity, 1},
    {"counter1-polarity", IoSettingsFamily::CounterPolarity, 0},
    {"counter2-polarity", IoSettingsFamily::CounterPolarity, 1},
    {"counter1-direction", IoSettingsFamily::CounterDirection, 0},
    {"counter2-direction", IoSettingsFamily::CounterDirection, 1},
};

// Accepts only one finite number. An empty text, trailing characters ("2.5V" stops at 'V'), a
// value that sets errno, inf and nan all give nullopt. strtod still skips leading white space, so
// " 2.5" passes.
std::optional<double> ParseReal(const std::string &text) {
  if (text.empty()) return std::nullopt;
  char *end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Empty when exactly `count` values came, else a usage message: Count("da1", {}, 1, "VOLTS") gives
// "'set da1' takes VOLTS".
std::string Count(const std::string &what, const std::vector<std::string> &values, size_t count, const char *form) {
  if (values.size() == count) return {};
  return "'set " + what + "' takes " + form;
}

} // namespace

const char *const kCardSetHelp =
    "WHAT and VALUE: out WORD (0..0xFFFF) | out N on|off (N 0..15) | da1|da2 VOLTS (0..10) | "
    "pwm1|pwm2 HZ PERCENT | clear-counters | setting NAME 0|1 (NAME: pwm1-polarity, pwm2-polarity, "
    "counter1-polarity, counter2-polarity, counter1-direction, counter2-direction)";

std::vector<std::string> CardSettingNames() {
  std::vector<std::string> names;
  for (const SettingName &s : kSettings) names.emplace_back(s.name);
  return names;
}

std::string ParseCardSetting(const std::string &what, const std::vector<std::string> &values, CardSetting &out) {
  // Reset first so fields from an earlier parse never survive into a setting of another kind.
  out = CardSetting{};
  if (what == "out") {
    // A single value is the whole output word, e.g. "out 0x00FF". Two values are one output and
    // its state, e.g. "out 3 on".
    if (values.size() == 1) {
      const auto word = ParseUnsigned(values[0], 0xFFFF);
      if (!word) return "the output word '" + values[0] + "' is not a number from 0 to 0xFFFF";
      out.kind = CardSetting::Kind::Outputs;
      out.word = *word;
      return {};
    }
    if (std::string e = Count(what, values, 2, "WORD, or N on|off"); !e.empty()) return e;
    const auto n = ParseUnsigned(values[0], 15);
    if (!n) return "the output '" + values[0] + "' is not a number from 0 to 15";
    if (values[1] != "on" && values[1] != "off") return "an output is switched 'on' or 'off', not '" + values[1] + "'";
    out.kind = CardSetting::Kind::Output;
    out.channel = int(*n);
    out.on = values[1] == "on";
    return {};
  }
  if (what == "da1" || what == "da2") {
    if (std::string e = Count(what, values, 1, "VOLTS"); !e.empty()) return e;
    const auto volts = ParseReal(values[0]);
    // The conversion's result only decides whether the voltage is in range; the volts themselves
    // are what is stored.
    if (!volts || !DaVoltsToCode(*volts)) return what + " takes 0 to 10 V, not '" + values[0] + "'";
    out.kind = CardSetting::Kind::AnalogOutput;
    out.channel = what == "da1" ? 0 : 1;
    out.volts = *volts;
    return {};
  }
  if (what == "pwm1" || what == "pwm2") {
    if (std::string e = Count(what, values, 2, "HZ PERCENT"); !e.empty()) return e;
    const auto hertz = ParseReal(values[0]);
    // A negative frequency is refused here, before the conversion is asked.
    if (!hertz || *hertz < 0 || !PwmFrequencyToCode(*hertz))
      return what + " takes a frequency from 0 to below 32768 Hz, not '" + values[0] + "'";
    const auto percent = ParseReal(values[1]);
    // The duty reaches the conversion as a fraction: 25 % becomes 0.25, while `percent` keeps 25.
    if (!percent || !PwmDutyToCode(*percent / 100.0)) return what + " takes a duty of 0 to 100 %, not '" + values[1] + "'";
    out.kind = CardSetting::Kind::Pwm;
    out.channel = what == "pwm1" ? 0 : 1;
    out.hertz = *hertz;
    out.percent = *percent;
    return {};
  }
  if (what == "clear-counters") {
    if (std::string e = Count(what, values, 0, "no value"); !e.empty()) return e;
    out.kind = CardSetting::Kind::ClearCounters;
    return {};
  }
  if (what == "setting") {
    // The count is checked first, so values[0] and values[1] exist below. The name is matched
    // before the value, so an unknown name is reported even when its value is also wrong.
    if (std::string e = Count(what, values, 2, "NAME 0|1"); !e.empty()) return e;
    for (const SettingName &s : kSettings) {
      if (values[0] != s.name) continue;
      if (values[1] != "0" && values[1] != "1") return "a setting is 0 or 1, not '" + values[1] + "'";
      out.kind = CardSetting::Kind::SettingsBit;
      out.family = s.family;
      out.channel = s.channel;
      out.on = values[1] == "1";
      out.name = s.name;
      return {};
    }
    std::string names;
    for (const SettingName &s : kSettings) names += std::string(names.empty() ? "" : ", ") + s.name;
    return "no setting named '" + values[0] + "' (settings: " + names + ")";
  }
  return "cannot set '" + what + "' (out, da1, da2, pwm1, pwm2, clear-counters, setting)";
}
