// What a test changes on a card and must put back: the digital outputs, the analog
// outputs, both PWM channels and the IO settings word, as the card's raw codes (a code
// converted to volts and back need not give the same code).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

class CardLink;

struct CardOutputState {
  uint16_t outputs = 0;
  std::array<uint16_t, 2> daCodes{};
  std::array<uint32_t, 2> pwmFrequency{};
  std::array<uint16_t, 2> pwmDuty{};
  uint16_t settings = 0;
  bool operator==(const CardOutputState &) const = default;
};

// The card's state, or nothing (and `error` says which object) when one read failed.
std::optional<CardOutputState> ReadCardOutputState(CardLink &card, std::string &error);
// Writes every part back, also after one write failed; empty when all were taken, else
// the objects that were not. The settings go first, so that the counters count
// restored output edges as they did before the test.
std::string RestoreCardOutputState(CardLink &card, const CardOutputState &state);
