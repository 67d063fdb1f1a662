// Little-endian reads and writes on byte spans. Every access is bounds-checked: a read
// outside the span yields 0 and a write outside it stores nothing and reports false.
// Callers still check lengths first; these helpers make a missed check harmless.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace wire {

inline bool Fits(size_t spanSize, size_t offset, size_t count) {
  return offset <= spanSize && count <= spanSize - offset;
}

inline uint8_t GetU8(std::span<const uint8_t> b, size_t off) { return Fits(b.size(), off, 1) ? b[off] : 0; }

inline uint16_t GetU16(std::span<const uint8_t> b, size_t off) {
  if (!Fits(b.size(), off, 2)) return 0;
  return uint16_t(b[off] | (b[off + 1] << 8));
}

inline uint32_t GetU32(std::span<const uint8_t> b, size_t off) {
  if (!Fits(b.size(), off, 4)) return 0;
  return uint32_t(b[off]) | (uint32_t(b[off + 1]) << 8) | (uint32_t(b[off + 2]) << 16) |
         (uint32_t(b[off + 3]) << 24);
}

inline uint64_t GetU64(std::span<const uint8_t> b, size_t off) {
  if (!Fits(b.size(), off, 8)) return 0;
  return uint64_t(GetU32(b, off)) | (uint64_t(GetU32(b, off + 4)) << 32);
}

inline bool PutU8(std::span<uint8_t> b, size_t off, uint8_t v) {
  if (!Fits(b.size(), off, 1)) return false;
  b[off] = v;
  return true;
}

inline bool PutU16(std::span<uint8_t> b, size_t off, uint16_t v) {
  if (!Fits(b.size(), off, 2)) return false;
  b[off] = uint8_t(v);
  b[off + 1] = uint8_t(v >> 8);
  return true;
}

inline bool PutU32(std::span<uint8_t> b, size_t off, uint32_t v) {
  if (!Fits(b.size(), off, 4)) return false;
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
  return true;
}

inline bool PutU64(std::span<uint8_t> b, size_t off, uint64_t v) {
  if (!Fits(b.size(), off, 8)) return false;
  for (int i = 0; i < 8; ++i) b[off + i] = uint8_t(v >> (8 * i));
  return true;
}

// Copies `count` bytes between spans when both ranges fit; false (and nothing copied) otherwise.
inline bool CopyBytes(std::span<uint8_t> dst, size_t dstOff, std::span<const uint8_t> src, size_t srcOff,
                      size_t count) {
  if (!Fits(dst.size(), dstOff, count) || !Fits(src.size(), srcOff, count)) return false;
  if (count) std::memmove(dst.data() + dstOff, src.data() + srcOff, count);
  return true;
}

} // namespace wire
