/*
 * Computes the SII CRC-8 bit by bit, feeding each word's low byte before its high byte, and stops
 * at word 7 or the span's end.
 */
#include "bus/SiiChecksum.h"

uint8_t SiiChecksum(std::span<const uint16_t> words) {
  uint8_t crc = 0xFF;
  for (uint32_t w = 0; w < kSiiChecksumWord && w < words.size(); ++w) {
    for (const uint8_t byte : {uint8_t(words[w]), uint8_t(words[w] >> 8)}) {
      crc ^= byte;
      for (int bit = 0; bit < 8; ++bit) crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
  }
  return crc;
}
