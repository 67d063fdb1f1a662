/*
 * Checks a byte image before it is written to a slave. It refuses an odd size or fewer than
 * kSiiImageMinWords words, builds the words low byte first, and compares word 7 with the checksum
 * of words 0-6, setting it only when asked. EepromBytes reads the EEPROM size from word 0x3E.
 */
#include "cli/quarnctl/SiiImageFile.h"

#include <cstdio>

#include "bus/SiiChecksum.h"

namespace {

constexpr size_t kSizeWord = 0x3E;

} // namespace

std::string ReadSiiImage(std::span<const uint8_t> bytes, bool fixChecksum, SiiImageFile &image) {
  // The image is reset first, so a refused image leaves it empty rather than holding a previous
  // one.
  image = SiiImageFile{};
  if (bytes.size() % 2 != 0)
    return "the image has an odd size (" + std::to_string(bytes.size()) + " bytes): an EEPROM holds whole words";
  if (bytes.size() < 2 * kSiiImageMinWords)
    return "the image has " + std::to_string(bytes.size()) + " bytes, fewer than the " +
           std::to_string(2 * kSiiImageMinWords) + " of the configuration area and identity";
  image.words.resize(bytes.size() / 2);
  // The low byte comes first, so the bytes 0x34 0x12 give the word 0x1234.
  for (size_t i = 0; i < image.words.size(); ++i) image.words[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  const uint8_t expected = SiiChecksum(image.words);
  const uint8_t stored = uint8_t(image.words[kSiiChecksumWord]);
  if (stored == expected) return {};
  if (fixChecksum) {
    // Only the low byte is replaced, and the high byte of word 7 is kept.
    image.words[kSiiChecksumWord] = uint16_t((image.words[kSiiChecksumWord] & 0xFF00) | expected);
    image.checksumFixed = true;
    return {};
  }
  char text[160];
  std::snprintf(text, sizeof text,
                "the checksum in word 7 is 0x%02X, but words 0-6 give 0x%02X (--fix-checksum writes the right one)",
                unsigned(stored), unsigned(expected));
  return text;
}

uint32_t EepromBytes(std::span<const uint16_t> words) {
  if (words.size() <= kSizeWord) return 0;
  // For example, a value of 15 gives (15 + 1) * 128 = 2048 bytes. An image of 62 words or fewer
  // gives 0.
  return (uint32_t(words[kSizeWord]) + 1) * 128;
}
