// What `card POS set WHAT VALUE...` asks for, checked against the card's conversions
// before anything is sent: the outputs, one output, an analog output, a PWM output, the
// counters, or one named settings bit.
#pragma once
#include <string>
#include <vector>

#include "panels/CardWrites.h"

struct CardSetting {
  enum class Kind { Outputs, Output, AnalogOutput, Pwm, ClearCounters, SettingsBit };
  Kind kind = Kind::Outputs;
  int channel = 0;       // analog and PWM channel (0, 1), settings channel, or output number (0..15)
  unsigned word = 0;     // the whole output word
  bool on = false;       // one output, or a settings bit
  double volts = 0;
  double hertz = 0;
  double percent = 0;
  IoSettingsFamily family = IoSettingsFamily::PwmPolarity;
  std::string name;      // the settings bit's name
};

// The names of the settings bits `setting` takes, e.g. "counter2-direction".
std::vector<std::string> CardSettingNames();
// What `set` takes, for help texts.
extern const char *const kCardSetHelp;

// Empty with `out` filled when WHAT and its values are good; else the reason (a usage error).
std::string ParseCardSetting(const std::string &what, const std::vector<std::string> &values, CardSetting &out);
