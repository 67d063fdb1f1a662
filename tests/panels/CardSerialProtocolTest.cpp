// The card's serial block protocol through the blocking SDO calls, against a CoE slave
// whose serial objects record every write in order and answer reads from plain values.
#include <gtest/gtest.h>

#include "master/WireBytes.h"
#include "panels/CardLink.h"
#include "panels/CardSerial.h"
#include "sim/CoeSlave.h"
#include "tests/master/RunningMasterFixture.h"

namespace {

// Each successful write to a logged entry is recorded with its value decoded as 16 or 32 bits. The
// defaulted == lets whole logs be compared with EXPECT_EQ.
struct Access {
  uint16_t index;
  uint8_t sub;
  uint32_t value;
  bool operator==(const Access &) const = default;
};
// Printed in hex, so a failed log comparison shows indexes and values as the dictionary writes
// them.
std::ostream &operator<<(std::ostream &o, const Access &a) {
  return o << std::hex << a.index << ":" << int(a.sub) << "=" << a.value;
}

class CardSerialProtocol : public RunningMasterFixture {
protected:
  // The dictionary must be complete before it is moved into the config. The entries the test
  // inspects go through Logged, while the card-side entries stay plain read-only values that
  // CardHolds later replaces.
  void SetUp() override {
    RunningMasterFixture::SetUp();
    sim::ObjectDictionary od;
    od.SetU32(0x1000, 0, 0x00001389, sim::ObjectAccess::ReadOnly);
    for (const uint8_t sub : {1, 3, 4}) Logged(od.SetU16(0x2600, sub, 0, sim::ObjectAccess::WriteOnly), 0x2600, sub);
    for (uint8_t sub = 1; sub <= 8; ++sub) {
      Logged(od.SetU32(0x2602, sub, 0), 0x2602, sub);
      od.SetU32(0x2603, sub, 0, sim::ObjectAccess::ReadOnly);
    }
    for (const uint8_t sub : {1, 3, 4}) od.SetU16(0x2601, sub, 0, sim::ObjectAccess::ReadOnly);
    Logged(od.SetU16(0x2601, 2, 0, sim::ObjectAccess::WriteOnly), 0x2601, 2);
    sim::CoeSlaveConfig config;
    config.dictionary = std::move(od);
    StartWith(sim::MakeCoeSlave(config));
    card = std::make_unique<MasterCardLink>(*master, 0);
  }

  // Stores what is written, as a plain entry does, and notes it in the log. (The
  // dictionary is copied into the slave, so the behaviour keeps its own bytes.)
  void Logged(sim::ObjectEntry &e, uint16_t index, uint8_t sub) {
    // The bytes sit behind a shared_ptr, so the read and write lambdas keep sharing one buffer in
    // every copy of the entry.
    auto stored = std::make_shared<std::vector<uint8_t>>(e.value);
    e.read = [stored] { return *stored; };
    e.write = [this, stored, index, sub](std::span<const uint8_t> data) {
      // A write whose size differs from the entry's is refused with an abort code and never
      // logged, so the 16-bit entries accept exactly 2 bytes.
      if (data.size() != stored->size()) return 0x06070010u;
      // Only the entry named by refused rejects writes. The default {0, 0} matches none of the
      // logged entries.
      if (refused == std::pair{index, sub}) return 0x08000020u;
      stored->assign(data.begin(), data.end());
      log.push_back({index, sub, data.size() == 2 ? wire::GetU16(data, 0) : wire::GetU32(data, 0)});
      return 0u;
    };
  }
  // What the card holds for the next receive pass.
  void CardHolds(uint16_t ready, uint16_t counter, uint16_t length, std::string_view bytes) {
    // This edits the running slave's own dictionary rather than the copy made in SetUp. Byte k of
    // word sub comes from position (sub - 1) * 4 + k, padded with zeros, so "hello!" becomes
    // 'h','e','l','l' and 'o','!',0,0. Bytes past 32 do not fit in the eight words.
    segment.WithSlave(0, [&](sim::SimSlave &s) {
      sim::ObjectDictionary &od = dynamic_cast<sim::CoeSlave &>(s).Dictionary();
      od.SetU16(0x2601, 1, ready, sim::ObjectAccess::ReadOnly);
      od.SetU16(0x2601, 3, counter, sim::ObjectAccess::ReadOnly);
      od.SetU16(0x2601, 4, length, sim::ObjectAccess::ReadOnly);
      for (uint8_t sub = 1; sub <= 8; ++sub) {
        std::vector<uint8_t> word(4);
        for (size_t k = 0; k < 4; ++k) {
          const size_t at = (sub - 1) * 4u + k;
          word[k] = at < bytes.size() ? uint8_t(bytes[at]) : 0;
        }
        od.Set(0x2603, sub, word, sim::ObjectAccess::ReadOnly);
      }
    });
  }

  // The blocks the log shows: their bytes (cut to their length) and counters.
  struct Block {
    std::string bytes;
    uint16_t counter;
    bool operator==(const Block &) const = default;
  };
  // Rebuilds blocks from the log. 0x2602 words accumulate in order, a 0x2600:4 write sets the
  // length, and a 0x2600:3 write closes the block with its counter and cuts the words to the
  // length.
  std::vector<Block> Blocks() const {
    std::vector<Block> blocks;
    std::string words;
    size_t length = 0;
    uint8_t expectedSub = 1;
    for (const Access &a : log) {
      if (a.index == 0x2602) {
        EXPECT_EQ(a.sub, expectedSub++) << "words go out in order";
        for (int k = 0; k < 4; ++k) words += char(a.value >> (8 * k));
      } else if (a.index == 0x2600 && a.sub == 4) {
        length = a.value;
      } else if (a.index == 0x2600 && a.sub == 3) {
        // Words are rounded up to whole groups of four bytes, so a length of 5 expects 8 bytes in
        // 2 words.
        EXPECT_EQ(words.size(), (length + 3) / 4 * 4) << "one word per 4 bytes of the block";
        blocks.push_back({words.substr(0, length), uint16_t(a.value)});
        words.clear();
        expectedSub = 1;
      }
    }
    return blocks;
  }

  std::unique_ptr<MasterCardLink> card;
  // Written on the worker thread, read and set between the blocking calls.
  std::vector<Access> log;
  std::pair<uint16_t, uint8_t> refused{}; // the entry that refuses every write
};

// Views the string's characters as bytes without copying, so the string must outlive the span.
std::span<const uint8_t> Bytes(const std::string &s) { return {reinterpret_cast<const uint8_t *>(s.data()), s.size()}; }

TEST_F(CardSerialProtocol, TextIsCutIntoBlocksOfAtMost32WithConsecutiveCounters) {
  const std::string text70 = "The quick brown fox jumps over the lazy dog; 0123456789 abcdefghijklm!";
  ASSERT_EQ(text70.size(), 70u);
  struct Case {
    std::string text;
    std::vector<size_t> lengths;
  };
  const Case cases[] = {
      {text70, {32, 32, 6}},
      {text70.substr(0, 32), {32}},
      {text70.substr(0, 33), {32, 1}},
      {"", {}},
  };
  // The three blocks of the 70-byte text get counters 0xFFFE, 0xFFFF and 0x0000, and the counter
  // carries on into the later cases.
  uint16_t counter = 0xFFFE; // the counter wraps
  for (const Case &c : cases) {
    log.clear();
    const uint16_t first = counter;
    // For the empty text no block is sent, and the counter stays where it was.
    ASSERT_EQ(SendToCardSerial(*card, Bytes(c.text), counter), 0);
    const std::vector<Block> blocks = Blocks();
    ASSERT_EQ(blocks.size(), c.lengths.size()) << c.text;
    std::string joined;
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].bytes.size(), c.lengths[i]);
      EXPECT_EQ(blocks[i].counter, uint16_t(first + i));
      joined += blocks[i].bytes;
    }
    EXPECT_EQ(joined, c.text);
    EXPECT_EQ(counter, uint16_t(first + c.lengths.size()));
  }
}

TEST_F(CardSerialProtocol, SendingThroughTheCardFramesTheBlocksWithTheStartWord) {
  uint16_t counter = 7;
  SendThroughCard(*card, Bytes("abcde"), counter);
  // "abcd" goes out as the little-endian word 0x64636261 and "e" as 0x65. The length and counter
  // follow the words, and the writes to 0x2600:1 bracket the whole block.
  const std::vector<Access> expected = {{0x2600, 1, 0x0000}, {0x2602, 1, 0x64636261}, {0x2602, 2, 0x65},
                                        {0x2600, 4, 5},      {0x2600, 3, 7},          {0x2600, 1, 0x00FF}};
  EXPECT_EQ(log, expected);
}

TEST_F(CardSerialProtocol, TheFirstRefusedWriteEndsTheTransfer) {
  uint16_t counter = 0;
  // Refusing the length write ends the transfer after the first block's 8 words, with the counter
  // untouched.
  refused = {0x2600, 4};
  EXPECT_LT(SendToCardSerial(*card, Bytes(std::string(40, 'x')), counter), 0);
  EXPECT_EQ(log.size(), 8u); // the first block's words only
  EXPECT_EQ(counter, 0);
  // A refused counter still moves the counter on, and nothing follows it.
  log.clear();
  // The counter write is refused, yet the counter moves from 0 to 1, and the log holds 8 words
  // plus the length.
  refused = {0x2600, 3};
  EXPECT_LT(SendToCardSerial(*card, Bytes(std::string(40, 'x')), counter), 0);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(log.size(), 9u); // the words and the length of the first block
}

TEST_F(CardSerialProtocol, ReceivedBlocksAreShownOncePerCounter) {
  struct Step {
    const char *what;
    uint16_t ready, counter, length;
    std::string cardBytes;
    std::optional<std::string> shown;
    bool fetchWritten; // 0x2601:02 set to 0x00FF and back to 0
  };
  const std::string long40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  // The steps share one last counter and run in order. So the second "hello!" with counter 5 is
  // suppressed, and a ready of 0 writes no fetch flag.
  const Step steps[] = {
      {"no data", 0, 5, 4, "abcd", std::nullopt, false},
      {"the first block after start", 1, 0xFFFF, 3, "xyz", std::nullopt, true},
      {"a new counter", 1, 5, 6, "hello!", "hello!", true},
      {"the same counter again", 1, 5, 6, "hello!", std::nullopt, true},
      {"a length above 32", 1, 6, 40, long40, long40.substr(0, 32), true},
      {"a length of 0", 1, 7, 0, "", "", true},
      {"bytes 0x00 and 0xFF", 1, 8, 3, std::string("\0\xFF\x01", 3), std::string("\0\xFF\x01", 3), true},
  };
  uint16_t last = kCardRxCounterAtStart;
  for (const Step &s : steps) {
    CardHolds(s.ready, s.counter, s.length, s.cardBytes);
    log.clear();
    const std::optional<std::vector<uint8_t>> got = CardReceivePoll(*card, last);
    // Compared as std::string so that embedded 0x00 bytes count.
    const std::optional<std::string> shown = got ? std::optional<std::string>(std::string(got->begin(), got->end())) : std::nullopt;
    EXPECT_EQ(shown, s.shown) << s.what;
    const std::vector<Access> fetch = {{0x2601, 2, 0x00FF}, {0x2601, 2, 0x0000}};
    EXPECT_EQ(log, s.fetchWritten ? fetch : std::vector<Access>{}) << s.what;
  }
}

TEST_F(CardSerialProtocol, AFailedCounterReadLeavesTheFetchFlagSet) {
  CardHolds(1, 3, 2, "ab");
  segment.WithSlave(0, [&](sim::SimSlave &s) {
    // Making 0x2601:3 write-only makes the counter read fail. The log then shows the fetch flag
    // set but never cleared back to 0, and last stays 2.
    dynamic_cast<sim::CoeSlave &>(s).Dictionary().Set(0x2601, 3, {0, 0}, sim::ObjectAccess::WriteOnly);
  });
  uint16_t last = 2;
  EXPECT_EQ(CardReceivePoll(*card, last), std::nullopt);
  EXPECT_EQ(log, (std::vector<Access>{{0x2601, 2, 0x00FF}}));
  EXPECT_EQ(last, 2);
}

} // namespace
