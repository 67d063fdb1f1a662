// The checksum of an SII image's configuration area: a CRC-8 (polynomial 0x07, initial
// value 0xFF) over the bytes of words 0 to 6, kept in the low byte of word 7.
#pragma once
#include <cstdint>
#include <span>

inline constexpr uint32_t kSiiChecksumWord = 7;

// `words` must hold at least words 0 to 6.
uint8_t SiiChecksum(std::span<const uint16_t> words);
