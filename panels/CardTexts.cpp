/*
 * Formats card values as text: the production date, the serial number, hex numbers, bit strings,
 * and a per-channel breakdown of the IO settings word driven by the kFamilies table.
 */
#include "panels/CardTexts.h"

#include <cstdio>

#include "panels/CardObjects.h"

namespace {

struct BitFamily {
  unsigned base;
  const char *name; // "%u" takes the channel number, 1 or 2
  const char *clearText;
  const char *clearMeaning;
  const char *setText;
  const char *setMeaning;
};

// Each family covers its base bit for channel 1 and the bit above it for channel 2.
constexpr BitFamily kFamilies[] = {
    {kPwmPolarityBit, "PWM %u polarity", "低电平有效", "active low", "高电平有效", "active high"},
    {kCounterPolarityBit, "counter %u input polarity", "低电平或下降沿有效", "low level or falling edge",
     "高电平或上升沿有效", "high level or rising edge"},
    {kCounterDirectionBit, "counter %u direction", "递增", "count up", "递减", "count down"},
};

} // namespace

std::string ProductionDateText(uint32_t dateValue) {
  char text[16];
  // The top half is printed as four hex digits, then the next byte, then the low byte: 0x12340A0B
  // gives "1234.0A.0B".
  std::snprintf(text, sizeof text, "%04X.%02X.%02X", unsigned(dateValue >> 16), unsigned((dateValue >> 8) & 0xFF),
                unsigned(dateValue & 0xFF));
  return text;
}

std::string SerialNumberText(uint32_t firstHalf, uint32_t secondHalf) {
  char text[20];
  std::snprintf(text, sizeof text, "%08X%08X", unsigned(firstHalf), unsigned(secondHalf));
  return text;
}

std::string HexText(uint64_t value, int digits) {
  char text[24];
  // digits sets the minimum width: the value 0x1A with 4 digits gives "0x001A".
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

std::vector<SettingBit> SettingsBits(uint16_t settings) {
  std::vector<SettingBit> bits;
  for (const BitFamily &family : kFamilies) {
    for (unsigned channel = 0; channel < 2; ++channel) {
      SettingBit b;
      b.bit = family.base + channel;
      char name[40];
      // Channel numbers are shown from 1, so bit 9 becomes "counter 2 input polarity".
      std::snprintf(name, sizeof name, family.name, channel + 1);
      b.name = name;
      b.set = (settings >> b.bit) & 1;
      b.setting = b.set ? family.setText : family.clearText;
      b.meaning = b.set ? family.setMeaning : family.clearMeaning;
      bits.push_back(std::move(b));
    }
  }
  return bits;
}

std::string BitsText(uint16_t word) {
  std::string text;
  for (int bit = 15; bit >= 0; --bit) {
    text += ((word >> bit) & 1) ? '1' : '0';
    // A blank follows each group of four bits except the last: 0x00F1 gives "0000 0000 1111 0001".
    if (bit % 4 == 0 && bit) text += ' ';
  }
  return text;
}
