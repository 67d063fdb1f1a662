/*
 * Tests the simulated slave's EEPROM interface and the builder of its images. The fixture plugs
 * one slave made from an image and a count of busy polls, gives it a station address, and then
 * drives the EEPROM registers with FPWR and FPRD, exactly as a master would. Parameter tables
 * cover reads, the error raised by a command sent while busy, and word writes. The remaining tests
 * build images from descriptions and check their layout, using a small local parser that walks the
 * category list from word 0x40.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "sim/CoeSlave.h"
#include "sim/Segment.h"
#include "sim/SiiImage.h"
#include "tests/sim/SimFrames.h"

using namespace simtest;

namespace {

// Station address that Start writes, so every later command reaches the slave by configured
// address.
constexpr uint16_t kStation = 0x1001;

// The EEPROM interface of one slave, driven as the master drives it: a 4-byte write of
// 0x0502 (0x80, 0x01, word address) and 10-byte reads of 0x0502.
class SimSiiTest : public ::testing::Test {
protected:
  // Must run before Command or Read. The slave is plugged at position 0, so the APWR with ADP 0
  // reaches it; the station address is written low byte first.
  void Start(std::vector<uint16_t> image, unsigned busyReads) {
    sim::SlaveConfig config;
    config.sii = std::move(image);
    config.siiBusyReads = busyReads;
    segment.Plug(0, std::make_unique<sim::SimSlave>(config));
    Exchange({DatagramType::APWR, 0, sim::reg::kStationAddress, {uint8_t(kStation), uint8_t(kStation >> 8)}});
  }
  Dgram Exchange(const Dgram &sent) { return ExchangeOne(segment, sent); }
  // The word address is split low byte first, so 0x0130 is sent as 0x30, 0x01. A working counter
  // of 1 shows that the one slave took the write.
  void Command(uint16_t wordAddress) {
    const Dgram back = Exchange({DatagramType::FPWR, kStation, sim::reg::kSiiControl,
                                 {0x80, 0x01, uint8_t(wordAddress), uint8_t(wordAddress >> 8)}});
    EXPECT_EQ(back.wkc, 1);
  }
  struct Poll {
    uint8_t status; // register 0x0503
    uint32_t value; // registers 0x0508-0x050B
  };
  // The 10 bytes start at kSiiControl, so data[1] is 0x0503 and bytes 6 to 9 are the value. The
  // value holds two words, low word first: a read at address 8 gives 0xA009A008.
  Poll Read() {
    const Dgram back = Exchange({DatagramType::FPRD, kStation, sim::reg::kSiiControl, std::vector<uint8_t>(10, 0)});
    EXPECT_EQ(back.wkc, 1);
    return {back.data[1], wire::GetU32(back.data, 6)};
  }

  sim::Segment segment;
};

// Status bytes as the slave reports them; the busy-while-busy test expects the two ORed together.
constexpr uint8_t kBusyPending = 0x81;
constexpr uint8_t kCommandError = 0x20;

// Word i holds 0xA000 + i, so a value shows which words were returned; with 65 words, word 64 is
// 0xA040.
std::vector<uint16_t> CountingImage(size_t words) {
  std::vector<uint16_t> image(words);
  for (size_t i = 0; i < words; ++i) image[i] = uint16_t(0xA000 + i);
  return image;
}

struct ReadCase {
  const char *name;
  unsigned busyReads;
  uint16_t address;
  uint32_t value; // 0: a command error is expected
};
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class SimSiiReadTest : public SimSiiTest, public ::testing::WithParamInterface<ReadCase> {};

// A value of 0 means the very first poll must show the error, with no busy phase. Otherwise
// exactly busyReads polls show busy, and the next poll shows status 0 and the two words.
TEST_P(SimSiiReadTest, BusyThenTwoWords) {
  const ReadCase &c = GetParam();
  Start(CountingImage(65), c.busyReads);
  Command(c.address);
  if (c.value == 0) {
    EXPECT_EQ(Read().status, kCommandError);
    return;
  }
  for (unsigned i = 0; i < c.busyReads; ++i) EXPECT_EQ(Read().status, kBusyPending) << i;
  const Poll done = Read();
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.value, c.value);
}

// With 65 words, address 64 is the last one, and its high half reads 0xFFFF. Address 65 and above
// are refused outright.
const ReadCase kReadCases[] = {
    {"first_words_at_once", 0, 0, 0xA001A000},
    {"one_busy_read", 1, 8, 0xA009A008},
    {"three_busy_reads", 3, 0x30, 0xA031A030},
    // The last word of the image: the word after it reads as blank EEPROM.
    {"last_word", 1, 64, 0xFFFFA040},
    {"beyond_the_image", 1, 65, 0},
    {"far_beyond", 1, 0xFFFF, 0},
};

INSTANTIATE_TEST_SUITE_P(Reads, SimSiiReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The second command fails while the first is still busy. The error bit is ORed into every later
// poll, the first read still completes, and only the next command clears the error and reads
// normally (0xA00BA00A for address 10).
TEST_F(SimSiiTest, CommandWhileBusyIsAnErrorUntilTheNextCommand) {
  Start(CountingImage(65), 2);
  Command(8);
  Command(10);
  EXPECT_EQ(Read().status, kBusyPending | kCommandError);
  EXPECT_EQ(Read().status, kBusyPending | kCommandError);
  const Poll done = Read();
  EXPECT_EQ(done.status, kCommandError);
  EXPECT_EQ(done.value, 0xA009A008u); // the first read went on
  Command(10);
  EXPECT_EQ(Read().status, kBusyPending);
  EXPECT_EQ(Read().status, kBusyPending);
  EXPECT_EQ(Read().value, 0xA00BA00Au);
}

// A word write as the master gives it: the data register, then control (write enable
// with the write command) and address in one write.
struct WriteCase {
  const char *name;
  uint16_t control;
  uint16_t address;
  uint8_t busyStatus; // 0x0503 while the write is under way
  uint8_t endStatus;  // 0x0503 once it has ended
  bool stored;
};
void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

class SimSiiWriteTest : public SimSiiTest, public ::testing::WithParamInterface<WriteCase> {};

// The data register gets 0x1234 before control and address are written. The word is then read back
// through its even-aligned pair; with one busy poll from Start, the second Read carries the value.
// An odd address takes the high half, and addresses beyond the 65-word image are not read back.
TEST_P(SimSiiWriteTest, WordWrites) {
  const WriteCase &c = GetParam();
  Start(CountingImage(65), 1);
  EXPECT_EQ(Exchange({DatagramType::FPWR, kStation, sim::reg::kSiiData, {0x34, 0x12}}).wkc, 1);
  EXPECT_EQ(Exchange({DatagramType::FPWR, kStation, sim::reg::kSiiControl,
                      {uint8_t(c.control), uint8_t(c.control >> 8), uint8_t(c.address), uint8_t(c.address >> 8)}})
                .wkc,
            1);
  if (c.busyStatus) {
    // A write keeps the EEPROM busy longer than a read.
    for (unsigned i = 0; i < 1 + sim::SiiEeprom::kWriteBusyReads; ++i) EXPECT_EQ(Read().status, c.busyStatus) << i;
  }
  EXPECT_EQ(Read().status, c.endStatus);
  Command(c.address & 0xFFFE);
  Read();
  const uint32_t value = Read().value;
  const uint16_t word = c.address & 1 ? uint16_t(value >> 16) : uint16_t(value);
  if (c.address < 65) EXPECT_EQ(word, c.stored ? 0x1234 : 0xA000 + c.address);
}

// The two control values differ only in the low bit, the write enable of the comment above. Only
// the enabled write inside the image shows a busy phase and stores its word; the two refused
// writes end with different status bytes.
const WriteCase kWriteCases[] = {
    {"enabled_write_is_stored", 0x0201, 9, 0x82, 0x00, true},
    {"write_without_enable_is_refused", 0x0200, 9, 0, 0x60, false},
    {"write_beyond_the_image_is_refused", 0x0201, 65, 0, 0x20, false},
};

INSTANTIATE_TEST_SUITE_P(Writes, SimSiiWriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Nothing writes the alias register here, yet it reads the value given in the description, so the
// slave must load it from the image when plugged.
TEST_F(SimSiiTest, AliasComesFromWordFour) {
  sim::SiiDescription d = sim::DigitalIoSii();
  d.alias = 0x0BEE;
  Start(sim::BuildSiiImage(d), 0);
  const Dgram back = Exchange({DatagramType::FPRD, kStation, sim::reg::kStationAlias, {0, 0}});
  EXPECT_EQ(wire::GetU16(back.data, 0), 0x0BEE);
}

// The image read back through the slave equals the built one.
TEST_F(SimSiiTest, WholeImageReadsBack) {
  // The loop steps by two words because each read returns a pair; the first Read passes the single
  // busy poll. For an odd-length image, the high half of the last pair lies past the image and is
  // not compared.
  const std::vector<uint16_t> image = sim::BuildSiiImage(sim::CoeCardSii());
  Start(image, 1);
  for (uint16_t w = 0; w < image.size(); w += 2) {
    Command(w);
    Read();
    const uint32_t value = Read().value;
    EXPECT_EQ(uint16_t(value), image[w]);
    if (w + 1u < image.size()) {
      EXPECT_EQ(uint16_t(value >> 16), image[w + 1]);
    }
  }
}

// The category list of an image, parsed here byte by byte.
struct Category {
  uint16_t type;
  std::vector<uint8_t> data;
};
struct Parsed {
  std::vector<Category> categories;
  bool endMarker = false;
  size_t endWord = 0;
};

// Each header is a type word followed by a size in words, and the data starts at byte 2 * word +
// 4. Parsing stops at a 0xFFFF type, which is recorded as the end marker, or at a header or data
// that would run past the image, which leaves endMarker false. For example, a category of size 2
// at word 0x40 covers words 0x40 to 0x43, so the next header is at 0x44.
Parsed ParseCategories(const std::vector<uint16_t> &words) {
  const std::vector<uint8_t> bytes = sim::SiiBytes(words);
  Parsed parsed;
  size_t word = 0x40;
  while (word < words.size()) {
    if (words[word] == 0xFFFF) {
      parsed.endMarker = true;
      parsed.endWord = word;
      break;
    }
    if (word + 2 > words.size()) break;
    const size_t size = words[word + 1];
    if (word + 2 + size > words.size()) break;
    parsed.categories.push_back({words[word], std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(2 * word + 4),
                                                                   bytes.begin() + std::ptrdiff_t(2 * (word + 2 + size)))});
    word += 2 + size;
  }
  return parsed;
}

// Returns the first category of that type, or nullptr. The pointer points into p, so p must
// outlive it.
const Category *Find(const Parsed &p, uint16_t type) {
  for (const Category &c : p.categories)
    if (c.type == type) return &c;
  return nullptr;
}

TEST(SimSiiImageTest, CardImageLayout) {
  const std::vector<uint16_t> words = sim::BuildSiiImage(sim::CoeCardSii());
  const std::vector<uint8_t> bytes = sim::SiiBytes(words);
  // A CRC without final inversion leaves no remainder over the data and the CRC.
  EXPECT_EQ(sim::SiiChecksum(std::span(bytes).first(15)), 0);
  // Word 7's high byte is zero, so the checksum over the first 15 bytes takes in everything stored
  // up to it.
  EXPECT_EQ(words[7] & 0xFF00, 0);
  EXPECT_EQ(wire::GetU32(bytes, 0x08 * 2), 0x00005154u);
  EXPECT_EQ(wire::GetU32(bytes, 0x0E * 2), 1u);
  EXPECT_EQ(words[0x18], 0x1000);
  EXPECT_EQ(words[0x19], 128);
  EXPECT_EQ(words[0x1A], 0x1080);
  EXPECT_EQ(words[0x1B], 128);
  EXPECT_EQ(words[0x1C], 0x0004);

  const Parsed p = ParseCategories(words);
  ASSERT_TRUE(p.endMarker);
  EXPECT_EQ(p.endWord + 1, words.size());
  const Category *strings = Find(p, 10);
  ASSERT_TRUE(strings);
  ASSERT_GE(strings->data.size(), 7u);
  EXPECT_EQ(strings->data[0], 5);
  EXPECT_EQ(std::string(strings->data.begin() + 2, strings->data.begin() + 7), "Quarn");
  const Category *general = Find(p, 30);
  ASSERT_TRUE(general);
  ASSERT_EQ(general->data.size(), 32u);
  EXPECT_EQ(general->data[3], 2); // name: "Quarn card"
  EXPECT_EQ(general->data[4], 0x0F);
  const Category *sms = Find(p, 41);
  ASSERT_TRUE(sms);
  ASSERT_EQ(sms->data.size(), 32u);
  EXPECT_EQ(wire::GetU16(sms->data, 0), 0x1000);
  EXPECT_EQ(sms->data[4], 0x26);
  EXPECT_EQ(wire::GetU16(sms->data, 8), 0x1080);
  EXPECT_EQ(sms->data[12], 0x22);
  const Category *tx = Find(p, 50);
  ASSERT_TRUE(tx);
  // Eight header bytes, then four entries of eight bytes each; the first entry's index is at byte
  // 8.
  ASSERT_EQ(tx->data.size(), 8u + 4 * 8);
  EXPECT_EQ(wire::GetU16(tx->data, 0), 0x1A00);
  EXPECT_EQ(tx->data[2], 4);
  EXPECT_EQ(tx->data[3], 3);
  EXPECT_EQ(wire::GetU16(tx->data, 8), 0x6000);
  EXPECT_EQ(tx->data[8 + 5], 16);
  const Category *rx = Find(p, 51);
  ASSERT_TRUE(rx);
  EXPECT_EQ(wire::GetU16(rx->data, 0), 0x1600);
}

// Each case builds an image from its description and checks its total size, its end marker and one
// chosen category.
struct ShapeCase {
  const char *name;
  sim::SiiDescription description;
  size_t words;            // 0: not checked
  bool endMarker;
  uint16_t type;           // a category to look at (0: none)
  size_t categoryBytes;    // its data size in bytes (whole words)
  std::map<size_t, uint8_t> bytesAt; // bytes of its data
};
void PrintTo(const ShapeCase &c, std::ostream *os) { *os << c.name; }

// Starts from a default description, so each case states only what it changes.
sim::SiiDescription With(std::function<void(sim::SiiDescription &)> change) {
  sim::SiiDescription d;
  change(d);
  return d;
}

class SimSiiShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// A words value of 0 skips the size check, and a type of 0 skips the category check. bytesAt
// indexes into the category's data.
TEST_P(SimSiiShapeTest, ImageHasTheAskedShape) {
  const ShapeCase &c = GetParam();
  const std::vector<uint16_t> words = sim::BuildSiiImage(c.description);
  if (c.words) {
    EXPECT_EQ(words.size(), c.words);
  }
  const Parsed p = ParseCategories(words);
  EXPECT_EQ(p.endMarker, c.endMarker);
  if (c.type == 0) return;
  const Category *category = Find(p, c.type);
  ASSERT_TRUE(category);
  EXPECT_EQ(category->data.size(), c.categoryBytes);
  for (const auto &[at, value] : c.bytesAt) EXPECT_EQ(wire::GetU8(category->data, at), value) << at;
}

// The default image is 0x40 words plus the end marker, 65 in all. The raw category's 3 bytes are
// padded to 2 words with a zero byte, giving 0x40 + 2 + 2 + 1. Declared counts past the stored
// entries, such as 5 PDO entries or 4 strings, appear in the data while the data holds only what
// was given. Twelve sync-manager bytes cut the second manager short; its low address byte 0x80 is
// at byte 8.
const ShapeCase kShapeCases[] = {
    {"end_marker_first", {}, 65, true, 0, 0, {}},
    {"padded_to_1024_words", With([](auto &d) { d.minWords = 1024; }), 1024, true, 0, 0, {}},
    {"no_end_marker", With([](auto &d) { d.general = sim::SiiGeneral{}; d.endMarker = false; }), 0x40 + 2 + 16,
     false, 30, 32, {}},
    {"no_end_marker_padded_with_zero_headers", With([](auto &d) { d.endMarker = false; d.minWords = 5000; }), 5000,
     false, 0, 0, {}},
    {"general_of_30_bytes", With([](auto &d) { d.general = sim::SiiGeneral{}; d.general->bytes = 30; }), 0, true, 30,
     30, {}},
    {"string_indexes_0_and_too_large",
     With([](auto &d) { d.strings = {"a"}; d.general = sim::SiiGeneral{0, 0, 0, 9}; }), 0, true, 30, 32, {{3, 9}}},
    {"sync_managers_12_bytes",
     With([](auto &d) { d.syncManagers = {{0x1000, 1, 0x26, 0, 1, 1}, {0x1080, 1, 0x22, 0, 1, 2}}; d.syncManagerBytes = 12; }),
     0, true, 41, 12, {{8, 0x80}}},
    {"seventeen_sync_managers", With([](auto &d) { d.syncManagers.resize(17); }), 0, true, 41, 17 * 8, {}},
    {"pdo_entry_count_past_category",
     With([](auto &d) { d.txPdos = {{0x1A00, 3, 0, {{0x6000, 1, 0, 0, 8}}, uint8_t(5)}}; }), 0, true, 50, 16,
     {{2, 5}, {8 + 5, 8}}},
    {"string_count_past_category", With([](auto &d) { d.strings = {"ab"}; d.stringCount = 4; }), 0, true, 10, 4,
     {{0, 4}, {1, 2}, {2, 'a'}}},
    {"raw_category", With([](auto &d) { d.raw = {{0x0800, {1, 2, 3}}}; }), 0x40 + 2 + 2 + 1, true, 0x0800, 4,
     {{2, 3}, {3, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Shapes, SimSiiShapeTest, ::testing::ValuesIn(kShapeCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
