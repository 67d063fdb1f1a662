/*
 * Holds back a GBK lead byte that ends a piece until the next piece arrives, so Take returns only
 * whole characters and Flush gives up any byte still held.
 */
#include "panels/AnsiStream.h"

namespace {
// The first byte of a double-byte character in GBK.
bool LeadByte(uint8_t b) { return b >= 0x81 && b <= 0xFE; }
} // namespace

std::vector<uint8_t> AnsiStream::Take(std::span<const uint8_t> piece) {
  std::vector<uint8_t> bytes;
  bytes.reserve(piece.size() + 1);
  if (held_) bytes.push_back(*held_);
  held_.reset();
  bytes.insert(bytes.end(), piece.begin(), piece.end());
  size_t i = 0;
  while (i < bytes.size()) {
    if (!LeadByte(bytes[i])) {
      ++i;
    } else if (i + 1 < bytes.size()) {
      // The byte after a lead byte is taken as its second byte whatever its value, so it is never
      // read as the start of a character.
      i += 2;
    } else {
      held_ = bytes[i];
      bytes.pop_back();
      break;
    }
  }
  return bytes;
}

std::vector<uint8_t> AnsiStream::Flush() {
  std::vector<uint8_t> bytes;
  if (held_) bytes.push_back(*held_);
  held_.reset();
  return bytes;
}
