#include "panels/DigitalLoopback.h"

#include <array>
#include <cstdio>

namespace {

constexpr unsigned kBits = 16;

bool Bit(uint16_t word, unsigned bit) { return (word >> bit & 1) != 0; }

std::string Text(const char *format, unsigned a, unsigned b = 0, unsigned c = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// How often input `bit` read high (or low) where its output was low (or high).
struct BitTally {
  unsigned lowPatterns = 0, highWhenLow = 0;
  unsigned highPatterns = 0, lowWhenHigh = 0;
  bool StuckHigh() const { return lowPatterns > 0 && highWhenLow == lowPatterns; }
  bool StuckLow() const { return highPatterns > 0 && lowWhenHigh == highPatterns; }
  bool Wrong() const { return highWhenLow + lowWhenHigh > 0; }
};

// The reading of the pattern with only `bit` high (walkingOne) or only `bit` low.
const PatternReading *Walking(const std::vector<PatternReading> &readings, unsigned bit, bool walkingOne) {
  const uint16_t pattern = walkingOne ? uint16_t(1u << bit) : uint16_t(~(1u << bit));
  for (const PatternReading &r : readings)
    if (r.pattern == pattern) return &r;
  return nullptr;
}

} // namespace

std::vector<uint16_t> DigitalLoopbackPatterns() {
  std::vector<uint16_t> patterns;
  for (unsigned bit = 0; bit < kBits; ++bit) patterns.push_back(uint16_t(1u << bit));
  for (unsigned bit = 0; bit < kBits; ++bit) patterns.push_back(uint16_t(~(1u << bit)));
  patterns.push_back(0xAAAA);
  patterns.push_back(0x5555);
  return patterns;
}

std::vector<std::string> DiagnoseDigitalLoopback(const std::vector<PatternReading> &readings) {
  std::vector<std::string> faults;

  // The outputs object first: an output that does not hold its value says nothing about
  // its input.
  uint16_t badOutputs = 0;
  for (const PatternReading &r : readings) badOutputs |= uint16_t(r.outputs ^ r.pattern);
  for (unsigned bit = 0; bit < kBits; ++bit)
    if (Bit(badOutputs, bit)) faults.push_back(Text("OUT %u does not hold what was written", bit));

  // An input follows what its output does, which is what the outputs object reads.
  std::array<BitTally, kBits> tally{};
  for (const PatternReading &r : readings)
    for (unsigned bit = 0; bit < kBits; ++bit) {
      BitTally &t = tally[bit];
      if (Bit(r.outputs, bit)) {
        ++t.highPatterns;
        t.lowWhenHigh += !Bit(r.inputs, bit);
      } else {
        ++t.lowPatterns;
        t.highWhenLow += Bit(r.inputs, bit);
      }
    }

  unsigned stuckLow = 0;
  for (const BitTally &t : tally) stuckLow += t.StuckLow();
  if (stuckLow == kBits) {
    faults.push_back("no input follows its output: IN 0..15 all stay low (loopback plug missing?)");
    return faults;
  }

  std::array<bool, kBits> named{};
  for (unsigned bit = 0; bit < kBits; ++bit) {
    if (!Bit(badOutputs, bit) && (tally[bit].StuckHigh() || tally[bit].StuckLow())) {
      faults.push_back(Text(tally[bit].StuckHigh() ? "IN %u stuck high" : "IN %u stuck low", bit));
      named[bit] = true;
    }
  }
  // Two inputs that rise together when either output alone goes high (or fall together
  // when either alone goes low) are shorted.
  for (unsigned bit = 0; bit < kBits; ++bit) named[bit] = named[bit] || Bit(badOutputs, bit);
  for (unsigned a = 0; a < kBits; ++a)
    for (unsigned b = a + 1; b < kBits; ++b) {
      if (named[a] && named[b]) continue;
      bool shorted = false;
      for (bool walkingOne : {true, false}) {
        const PatternReading *ra = Walking(readings, a, walkingOne), *rb = Walking(readings, b, walkingOne);
        if (ra && rb && Bit(ra->inputs, b) == walkingOne && Bit(rb->inputs, a) == walkingOne) shorted = true;
      }
      if (shorted) {
        faults.push_back(Text("IN %u and IN %u shorted", a, b));
        named[a] = named[b] = true;
      }
    }
  for (unsigned bit = 0; bit < kBits; ++bit) {
    const BitTally &t = tally[bit];
    if (named[bit] || !t.Wrong()) continue;
    if (t.lowWhenHigh > 0)
      faults.push_back(Text("IN %u missed %u of %u high level(s)", bit, t.lowWhenHigh, t.highPatterns));
    if (t.highWhenLow > 0)
      faults.push_back(Text("IN %u read high in %u of %u low pattern(s)", bit, t.highWhenLow, t.lowPatterns));
  }
  return faults;
}
