// The checks of an SII image file before it is written to a slave.
#include <gtest/gtest.h>

#include "bus/SiiChecksum.h"
#include "cli/quarnctl/SiiImageFile.h"

namespace {

// 64 words with vendor 0x5154 and product 0x1610, word 0x3E saying 1 KiBit (+1).
std::vector<uint8_t> Image(bool goodChecksum = true) {
  // 64 words give a 128-byte file. The refused cases below are derived from this image by
  // appending a byte or cutting it short.
  std::vector<uint16_t> words(64, 0);
  words[0] = 0x0C80;
  words[8] = 0x5154;
  words[10] = 0x1610;
  words[0x3E] = 1;
  // The bad image puts the checksum plus 1 into the low byte, so it is off by exactly one, while
  // the high byte 0xAB stays the same in both.
  words[7] = uint16_t(0xAB00 | (goodChecksum ? SiiChecksum(words) : uint8_t(SiiChecksum(words) + 1)));
  std::vector<uint8_t> bytes;
  // Each word goes out low byte first.
  for (uint16_t w : words) bytes.insert(bytes.end(), {uint8_t(w), uint8_t(w >> 8)});
  return bytes;
}

TEST(SiiImageFile, AGoodImage) {
  SiiImageFile image;
  ASSERT_EQ(ReadSiiImage(Image(), false, image), "");
  EXPECT_EQ(image.words.size(), 64u);
  EXPECT_EQ(image.VendorId(), 0x5154u);
  EXPECT_EQ(image.ProductCode(), 0x1610u);
  EXPECT_FALSE(image.checksumFixed);
  // Word 0x3E holds 1, and the size counts it plus one: 2 KiBit is 2048 bits, which is 256 bytes.
  EXPECT_EQ(EepromBytes(image.words), 256u);
  // Only 0x3E words means indexes 0 to 0x3D, so the size word itself is absent.
  EXPECT_EQ(EepromBytes(std::vector<uint16_t>(0x3E, 0)), 0u) << "too short to tell";
}

TEST(SiiImageFile, RefusedImages) {
  std::vector<uint8_t> odd = Image();
  // 128 bytes plus one make the 129 that the refusal must name.
  odd.push_back(0);
  const std::vector<uint8_t> whole = Image();
  const std::vector<uint8_t> small(whole.begin(), whole.begin() + 30);
  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *reason;
  } cases[] = {
      {"odd size", odd, "odd size (129 bytes)"},
      {"shorter than the identity", small, "fewer than the 32"},
      {"checksum off", Image(false), "checksum in word 7"},
  };
  for (const auto &c : cases) {
    SiiImageFile image;
    EXPECT_NE(ReadSiiImage(c.bytes, false, image).find(c.reason), std::string::npos) << c.name;
  }
}

// With fixing allowed, a wrong checksum is accepted and replaced in the low byte only;
// checksumFixed records that the words now differ from the file.
TEST(SiiImageFile, FixingTheChecksumKeepsTheHighByte) {
  SiiImageFile image;
  ASSERT_EQ(ReadSiiImage(Image(false), true, image), "");
  EXPECT_TRUE(image.checksumFixed);
  EXPECT_EQ(image.words[7], uint16_t(0xAB00 | SiiChecksum(image.words)));
}

} // namespace
