// What `card POS set` takes, and what it refuses before anything is sent.
#include <gtest/gtest.h>

#include "cli/quarnctl/CardSetting.h"

namespace {

// One command line that must be accepted: the first word names what to set, the rest are its
// values, and the remaining fields are what ParseCardSetting must leave in the setting.
struct Good {
  std::vector<std::string> words; // WHAT VALUE...
  CardSetting::Kind kind;
  int channel;
  unsigned word;
  bool on;
};

// The expected channels show the numbering: outputs are counted from 0, so "out 15" is channel 15,
// while names carrying a number count from 1, so "da2" and "counter2-direction" give channel 1 and
// "pwm1" gives 0. The pwm case compares only kind and channel, not its Hz or percent.
TEST(CardSetting, TakesEveryKind) {
  const Good cases[] = {
      {{"out", "0xA5A5"}, CardSetting::Kind::Outputs, 0, 0xA5A5, false},
      {{"out", "15", "on"}, CardSetting::Kind::Output, 15, 0, true},
      {{"out", "0", "off"}, CardSetting::Kind::Output, 0, 0, false},
      {{"da2", "10"}, CardSetting::Kind::AnalogOutput, 1, 0, false},
      {{"pwm1", "32767.5", "100"}, CardSetting::Kind::Pwm, 0, 0, false},
      {{"clear-counters"}, CardSetting::Kind::ClearCounters, 0, 0, false},
      {{"setting", "counter2-direction", "1"}, CardSetting::Kind::SettingsBit, 1, 0, true},
      {{"setting", "pwm1-polarity", "0"}, CardSetting::Kind::SettingsBit, 0, 0, false},
  };
  for (const Good &c : cases) {
    SCOPED_TRACE(c.words[0]);
    CardSetting s;
    // The values are the words after the first; for "clear-counters" that list is empty. An empty
    // returned string means the words were accepted.
    ASSERT_EQ(ParseCardSetting(c.words[0], {c.words.begin() + 1, c.words.end()}, s), "");
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.channel, c.channel);
    EXPECT_EQ(s.word, c.word);
    EXPECT_EQ(s.on, c.on);
  }
  // Good has no family field, so one setting's family is checked here on its own.
  CardSetting s;
  ASSERT_EQ(ParseCardSetting("setting", {"counter1-polarity", "1"}, s), "");
  EXPECT_EQ(s.family, IoSettingsFamily::CounterPolarity);
}

// Each setting name reaches its own family and channel: the second channel of each too.
TEST(CardSetting, EachSettingNameReachesItsOwnFamilyAndChannel) {
  // Pairs of names differ only in their digit, so a name that reached the wrong channel or family
  // would fail one of each pair.
  const struct {
    const char *name;
    IoSettingsFamily family;
    int channel;
  } cases[] = {
      {"pwm1-polarity", IoSettingsFamily::PwmPolarity, 0},
      {"pwm2-polarity", IoSettingsFamily::PwmPolarity, 1},
      {"counter1-polarity", IoSettingsFamily::CounterPolarity, 0},
      {"counter2-polarity", IoSettingsFamily::CounterPolarity, 1},
      {"counter1-direction", IoSettingsFamily::CounterDirection, 0},
      {"counter2-direction", IoSettingsFamily::CounterDirection, 1},
  };
  // Every case writes "1", so each must come back with on set as well as its family and channel.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CardSetting s;
    ASSERT_EQ(ParseCardSetting("setting", {c.name, "1"}, s), "");
    EXPECT_EQ(s.kind, CardSetting::Kind::SettingsBit);
    EXPECT_EQ(s.family, c.family);
    EXPECT_EQ(s.channel, c.channel);
    EXPECT_TRUE(s.on);
  }
}

// Each case sits just past a limit that a good case or a stated range accepts: 0x10000 after
// 0xFFFF, output 16 after 15, 10.01 V after 10, 32768 Hz after the 32767.5 accepted above. "nan"
// is neither below 0 nor above 10 yet must still be refused, and a wrong number of values is
// refused too.
TEST(CardSetting, RefusesValuesTheConversionsCannotTake) {
  const struct {
    std::vector<std::string> words;
    const char *reason;
  } cases[] = {
      {{"out", "0x10000"}, "0 to 0xFFFF"},
      {{"out", "16", "on"}, "0 to 15"},
      {{"out", "3", "yes"}, "'on' or 'off'"},
      {{"out"}, "WORD, or N on|off"},
      {{"da1", "-0.1"}, "0 to 10 V"},
      {{"da1", "10.01"}, "0 to 10 V"},
      {{"da1", "nan"}, "0 to 10 V"},
      {{"da1", "1", "2"}, "takes VOLTS"},
      {{"pwm2", "32768", "50"}, "below 32768 Hz"},
      {{"pwm2", "-1", "50"}, "below 32768 Hz"},
      {{"pwm2", "100", "100.5"}, "0 to 100 %"},
      {{"pwm2", "100"}, "HZ PERCENT"},
      {{"clear-counters", "1"}, "no value"},
      {{"setting", "pwm3-polarity", "1"}, "no setting named 'pwm3-polarity'"},
      {{"setting", "pwm1-polarity", "2"}, "0 or 1"},
      {{"volume", "11"}, "cannot set 'volume'"},
  };
  for (const auto &c : cases) {
    CardSetting s;
    const std::string error = ParseCardSetting(c.words[0], {c.words.begin() + 1, c.words.end()}, s);
    // The reason is searched for rather than compared, so wording around it may change. Every
    // reason is non-empty, so an accepted line (empty error) fails its case.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.words[0] << ": " << error;
  }
}

} // namespace
