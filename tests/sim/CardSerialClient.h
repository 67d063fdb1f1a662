// The tool's side of the card's serial block protocol, for tests: the objects read and
// written with the blocking SDO calls, blocks of at most 32 bytes sent with a counter
// written last, received blocks fetched between the 0x00FF and 0x0000 marks.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "master/RequestInterface.h"
#include "master/WireBytes.h"
#include "panels/CardObjects.h"
#include "platform/Clock.h"

class CardSerialClient {
public:
  CardSerialClient(BusMaster &master, uint16_t position = 0) : master_(master), position_(position) {}

  // The abort code, 0 when taken.
  uint32_t Write(uint16_t index, uint8_t sub, uint32_t value, size_t size) {
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t(value >> 8 * i);
    uint32_t abort = 0;
    const int rc = SdoDownload(master_, position_, index, sub, b.data(), uint32_t(size), abort);
    EXPECT_EQ(rc == 0, abort == 0) << "rc " << rc;
    return abort;
  }
  uint32_t Write(const CardObject &o, uint32_t value) { return Write(o.index, o.subindex, value, o.writeSize); }
  uint32_t Read(uint16_t index, uint8_t sub, size_t size) {
    std::vector<uint8_t> b(size);
    uint32_t count = 0, abort = 0;
    EXPECT_EQ(SdoUpload(master_, position_, index, sub, b.data(), uint32_t(size), count, abort), 0);
    EXPECT_EQ(count, size);
    return size == 1 ? b[0] : size == 2 ? wire::GetU16(b, 0) : wire::GetU32(b, 0);
  }
  uint32_t Read(const CardObject &o) { return Read(o.index, o.subindex, o.readSize); }

  void Send(const std::vector<uint8_t> &bytes) {
    for (size_t at = 0; at < bytes.size(); at += 32) {
      const size_t length = std::min<size_t>(32, bytes.size() - at);
      for (size_t w = 0; w < (length + 3) / 4; ++w) {
        uint32_t word = 0;
        for (size_t i = 0; i < 4 && 4 * w + i < length; ++i) word |= uint32_t(bytes[at + 4 * w + i]) << 8 * i;
        ASSERT_EQ(Write(OBJ_SERIAL_TX_DATA, uint8_t(w + 1), word, 4), 0u);
      }
      ASSERT_EQ(Write(OBJ_SERIAL_TX_LENGTH, uint32_t(length)), 0u);
      ASSERT_EQ(Write(OBJ_SERIAL_TX_COUNTER, txCounter_++), 0u);
    }
  }

  struct Block {
    uint16_t counter;
    std::vector<uint8_t> bytes;
  };
  // One receive pass; nothing when the card offers nothing.
  std::optional<Block> Fetch() {
    if (Read(OBJ_SERIAL_RX_READY) == 0) return std::nullopt;
    EXPECT_EQ(Write(OBJ_SERIAL_RX_FETCH, 0x00FF), 0u);
    Block b{uint16_t(Read(OBJ_SERIAL_RX_COUNTER)), {}};
    const uint32_t length = Read(OBJ_SERIAL_RX_LENGTH);
    EXPECT_GE(length, 1u);
    EXPECT_LE(length, 32u);
    for (uint8_t w = 0; w < (std::min(length, 32u) + 3) / 4; ++w) {
      const uint32_t word = Read(OBJ_SERIAL_RX_DATA, uint8_t(w + 1), 4);
      for (size_t i = 0; i < 4 && b.bytes.size() < length; ++i) b.bytes.push_back(uint8_t(word >> 8 * i));
    }
    EXPECT_EQ(Write(OBJ_SERIAL_RX_FETCH, 0x0000), 0u);
    return b;
  }
  // Fetches blocks until `count` bytes have come (or `passes` receive passes, a few
  // seconds by default, have passed).
  std::vector<Block> FetchBytes(size_t count, int passes = 3000) {
    std::vector<Block> blocks;
    size_t got = 0;
    for (int pass = 0; pass < passes && got < count; ++pass) {
      if (auto b = Fetch()) {
        got += b->bytes.size();
        blocks.push_back(*b);
      } else {
        platform::SleepMs(1);
      }
    }
    return blocks;
  }
  static std::vector<uint8_t> Joined(const std::vector<Block> &blocks) {
    std::vector<uint8_t> all;
    for (const Block &b : blocks) all.insert(all.end(), b.bytes.begin(), b.bytes.end());
    return all;
  }

private:
  BusMaster &master_;
  uint16_t position_;
  uint16_t txCounter_ = 0;
};
