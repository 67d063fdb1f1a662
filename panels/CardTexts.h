// How the card's device information and IO words are shown: the production date and
// serial number texts, the named bits of the settings word, and a word of digital
// inputs or outputs as bits.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// "%04X.%02X.%02X" of the date value: bytes 2-3 year, byte 1 month, byte 0 day.
std::string ProductionDateText(uint32_t dateValue);
// "%08X%08X": the half from subindex 1, then the half from subindex 2.
std::string SerialNumberText(uint32_t firstHalf, uint32_t secondHalf);

// One named bit of the settings word with the text of its current setting.
struct SettingBit {
  unsigned bit;
  std::string name;    // e.g. "counter 2 direction"
  bool set;
  std::string setting; // the card's own text for the setting, e.g. "递减"
  std::string meaning; // the same in English, e.g. "count down"
};
std::vector<SettingBit> SettingsBits(uint16_t settings);

// "0x" and `digits` hexadecimal digits at least, e.g. HexText(0x2300, 4) is "0x2300".
std::string HexText(uint64_t value, int digits);

// The 16 bits, bit 15 first, in groups of four: "0000 0000 0000 1000".
std::string BitsText(uint16_t word);
