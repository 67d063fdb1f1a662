// An SII image file as `sii POS --dump` writes it (words little-endian), checked before
// anything is written to a slave: its size, the checksum of its configuration area, and
// the identity it carries.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The fewest words an image may have: the configuration area and the identity.
inline constexpr size_t kSiiImageMinWords = 16;

struct SiiImageFile {
  std::vector<uint16_t> words;
  bool checksumFixed = false; // word 7 was set from words 0-6
  uint32_t VendorId() const { return uint32_t(words[8]) | uint32_t(words[9]) << 16; }
  uint32_t ProductCode() const { return uint32_t(words[10]) | uint32_t(words[11]) << 16; }
};

// Empty with `image` filled, or why the bytes are no image to write: an odd size, too
// few words, or a checksum in word 7 that words 0-6 do not give (unless `fixChecksum`,
// which then sets it).
std::string ReadSiiImage(std::span<const uint8_t> bytes, bool fixChecksum, SiiImageFile &image);

// The EEPROM's size in bytes as word 0x3E of its image tells it ((KiBit + 1) x 128), or 0
// when the image is too short to tell.
uint32_t EepromBytes(std::span<const uint16_t> words);
