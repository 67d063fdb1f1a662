// Parsing SII images: the fixed words and the categories, well-formed and malformed.
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "bus/BusSlave.h"
#include "bus/SiiChecksum.h"
#include "bus/SiiParser.h"
#include "master/WireBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An image under construction: 64 header words, then categories.
struct Image {
  // Starts as 128 zero bytes, the 64 header words. Category adds categories after them, and End
  // adds the end marker.
  Bytes bytes = Bytes(128, 0);

  // Writes one 16-bit value at byte offset word * 2 and returns the image, so calls chain as in
  // CardImage.
  Image &Word(size_t word, uint16_t value) {
    wire::PutU16(bytes, word * 2, value);
    return *this;
  }
  // Pads odd-length data with one zero byte, then appends the type word, the size in words and the
  // data. For example, Strings({"x"}) is 3 bytes, padded to 4, so its size word is 2 and the
  // category takes 4 words in all.
  Image &Category(uint16_t type, Bytes data) {
    if (data.size() % 2) data.push_back(0);
    const size_t at = bytes.size();
    bytes.resize(at + 4 + data.size());
    wire::PutU16(bytes, at, type);
    wire::PutU16(bytes, at + 2, uint16_t(data.size() / 2));
    std::copy(data.begin(), data.end(), bytes.begin() + std::ptrdiff_t(at + 4));
    return *this;
  }
  // Appends the 0xFFFF word that ends the category list.
  Image &End() {
    bytes.push_back(0xFF);
    bytes.push_back(0xFF);
    return *this;
  }
  // With words 0 the EEPROM gets exactly the image's size. A larger count pads with zero words and
  // a smaller one cuts the image short; the loop stops at whichever end comes first. eepromWords
  // is kept equal to the vector's size.
  void LoadInto(BusSlave &slave, size_t words = 0) const {
    slave.eepromImage.assign(words ? words : bytes.size() / 2, 0);
    for (size_t w = 0; w < slave.eepromImage.size() && w * 2 < bytes.size(); ++w)
      slave.eepromImage[w] = wire::GetU16(bytes, w * 2);
    slave.eepromWords = uint32_t(slave.eepromImage.size());
  }
};

// A string category: one count byte, then each text as a length byte followed by its characters
// without a terminator. {"Quarn", "IO card"} gives 2, 5, 'Q'…'n', 7, 'I'…'d'.
Bytes Strings(std::initializer_list<std::string> texts) {
  Bytes data{uint8_t(texts.size())};
  for (const std::string &t : texts) {
    data.push_back(uint8_t(t.size()));
    data.insert(data.end(), t.begin(), t.end());
  }
  return data;
}

// A general category whose first four bytes are string indices (1 names the first string, 0 none).
// Only sizes above 13 get the port, CoE, flag and current fields. Those fields set bits beyond the
// ones the parser keeps, so the tests can check the masking. The failing case uses a 30-byte
// variant.
Bytes General(uint8_t group, uint8_t image, uint8_t order, uint8_t name, size_t size = 32) {
  Bytes data(size, 0);
  data[0] = group;
  data[1] = image;
  data[2] = order;
  data[3] = name;
  if (size > 13) {
    data[4] = 0x0F; // ports 0 and 1 MII, 2 and 3 not implemented
    data[5] = 0xFF; // CoE details: 6 bits kept
    data[11] = 0xFF; // flags: 2 bits kept
    // -200 wraps to 0xFF38 as a 16-bit word and must come back signed as currentOnEbus -200.
    wire::PutU16(data, 12, uint16_t(-200));
  }
  return data;
}

// The sync manager records of the SII: each field differs from record to record, and from
// its neighbours within the record, so that a field read from the wrong place shows.
struct SmRecord {
  uint16_t start, length;
  uint8_t control, enable, type;
};
// Four records; the third has enable 0, so both an enabled and a disabled sync manager are
// checked.
const SmRecord kSmRecords[] = {
    {0x1000, 128, 0x26, 1, 1}, {0x1080, 130, 0x22, 1, 2}, {0x1100, 132, 0x64, 0, 3}, {0x1180, 134, 0x20, 1, 4}};

// Each record is 8 bytes: start, length, control, status, enable and type. Records are taken
// cyclically from kSmRecords with i % 4, so SyncManagers(16) repeats the four records four times.
Bytes SyncManagers(size_t count) {
  Bytes data;
  for (size_t i = 0; i < count; ++i) {
    const SmRecord &r = kSmRecords[i % std::size(kSmRecords)];
    Bytes record(8, 0);
    wire::PutU16(record, 0, r.start);
    wire::PutU16(record, 2, r.length);
    record[4] = r.control;
    record[5] = 0xA5; // status, not kept
    record[6] = r.enable;
    record[7] = r.type;
    data.insert(data.end(), record.begin(), record.end());
  }
  return data;
}

// A PDO header with `entries` entries (the entries themselves appended by the caller).
Bytes PdoHeader(uint16_t index, uint8_t entries, uint8_t sm, uint8_t name) {
  // Header layout as these tests use it: index at byte 0, entry count at 2, sync manager at 3,
  // name string index at 5; the other bytes stay zero.
  Bytes data(8, 0);
  wire::PutU16(data, 0, index);
  data[2] = entries;
  data[3] = sm;
  data[5] = name;
  return data;
}
// Entry layout: index at byte 0, subindex at 2, name string index at 3, bit length at 5. An index
// of 0 with 8 bits is the padding entry CardImage uses.
Bytes PdoEntryRecord(uint16_t index, uint8_t subindex, uint8_t bits, uint8_t name = 0) {
  Bytes data(8, 0);
  wire::PutU16(data, 0, index);
  data[2] = subindex;
  data[3] = name;
  data[5] = bits;
  return data;
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The header words are chosen so that WellFormedImage can read each one back: alias (word 4),
// vendor (8 and 9), product (0x0A), revision (0x0C), serial (0x0E), mailbox offsets and sizes
// (0x18 to 0x1B) and protocols (0x1C).
Image CardImage() {
  Image image;
  image.Word(0x04, 0x0042)
      .Word(0x08, 0x1234)
      .Word(0x09, 0x0000)
      .Word(0x0A, 0x5678)
      .Word(0x0C, 0x0002)
      .Word(0x0E, 0xBEEF)
      .Word(0x18, 0x1000)
      .Word(0x19, 128)
      .Word(0x1A, 0x1080)
      .Word(0x1B, 128)
      .Word(0x1C, 0x0004);
  // Types 10, 30, 41 and 50 carry strings, general data, four sync managers and one PDO. The PDO
  // is 0x1A00 on sync manager 3, named by string 3 ("Inputs"), with a 16-bit entry and an 8-bit
  // gap entry.
  image.Category(10, Strings({"Quarn", "IO card", "Inputs"}))
      .Category(30, General(0, 0, 1, 2))
      .Category(41, SyncManagers(4))
      .Category(50, Join({PdoHeader(0x1A00, 2, 3, 3), PdoEntryRecord(0x6000, 1, 16, 3), PdoEntryRecord(0, 0, 8)}))
      .End();
  return image;
}

TEST(SiiParser, WellFormedImage) {
  BusSlave slave;
  CardImage().LoadInto(slave);
  ASSERT_EQ(ParseSiiImage(slave), 0);
  const SiiData &sii = slave.sii;
  EXPECT_EQ(sii.alias, 0x42);
  EXPECT_EQ(slave.stationAlias, 0x42);
  EXPECT_EQ(sii.vendorId, 0x1234u);
  EXPECT_EQ(sii.productCode, 0x5678u);
  EXPECT_EQ(sii.revisionNumber, 2u);
  EXPECT_EQ(sii.serialNumber, 0xBEEFu);
  EXPECT_EQ(sii.standardReceiveMailboxOffset, 0x1000);
  EXPECT_EQ(sii.standardSendMailboxSize, 128);
  EXPECT_EQ(sii.mailboxProtocols, 0x0004);
  ASSERT_EQ(sii.stringCount, 3u);
  // String indices count from 1: name 2 is "IO card" and order 1 is "Quarn".
  EXPECT_STREQ(SiiString(sii, sii.name), "IO card");
  EXPECT_STREQ(SiiString(sii, sii.orderName), "Quarn");
  EXPECT_EQ(SiiString(sii, sii.groupName), nullptr) << "index 0 names no string";
  EXPECT_EQ(sii.generalPresent, 1u);
  EXPECT_EQ(sii.physicalPorts[0], 3);
  EXPECT_EQ(sii.physicalPorts[2], 0);
  EXPECT_EQ(sii.coeDetails, 0x3F);
  EXPECT_EQ(sii.generalFlags, 0x03);
  EXPECT_EQ(sii.currentOnEbus, -200);
  ASSERT_EQ(sii.syncManagerCount, 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(::testing::Message() << "sync manager " << i);
    const SyncManager &sm = sii.syncManagers[i];
    EXPECT_EQ(sm.physicalStartAddress, kSmRecords[i].start);
    EXPECT_EQ(sm.length, kSmRecords[i].length);
    EXPECT_EQ(sm.controlRegister, kSmRecords[i].control);
    EXPECT_EQ(sm.enable, kSmRecords[i].enable) << "the enable byte, of an enabled and of a disabled one";
    // Each parsed sync manager must point back at the slave that owns it.
    EXPECT_EQ(sm.slave, &slave);
  }
  ASSERT_EQ(sii.pdos.size(), 1u);
  const Pdo &pdo = sii.pdos.front();
  EXPECT_EQ(pdo.name, "Inputs");
  ASSERT_EQ(pdo.entries.size(), 2u);
  EXPECT_EQ(pdo.entries.front().bitLength, 16);
  // The PDO is kept both in the slave's PDO list and, as a copy, in the list of the sync manager
  // its header names (3).
  ASSERT_EQ(sii.syncManagers[3].pdos.size(), 1u) << "a copy goes to the PDO's sync manager";
  EXPECT_EQ(sii.syncManagers[3].pdos.front().index, 0x1A00);
}

struct ImageCase {
  const char *name;
  Image image;
  // Nonzero words overrides the image's own length when it is loaded into the EEPROM.
  size_t words; // 0: the image's own size
  int expected;
};

// Worked sizes: End alone makes 128 + 2 bytes, that is 65 words. The general image is 64 + 2 + 16
// + 1 = 83 words, an odd count. The string image loaded as 67 words keeps the category header at
// words 64 and 65 and only one of its three data words. Twelve bytes are not whole 8-byte sync
// manager records, and two categories totalling 17 records give -139.
TEST(SiiParser, ImagesThatFailOrPass) {
  Image endAtStart;
  endAtStart.End();
  Image noEnd;
  noEnd.Category(10, Strings({"x"}));
  const ImageCase cases[] = {
      {"header only (64 words): no categories", Image{}, 64, 0},
      {"end marker first: 65 words", endAtStart, 0, 0},
      {"63 words", Image{}, 63, -22},
      {"odd word count with the end marker last", Image{}.Category(30, General(0, 0, 0, 0)).End(), 0, 0},
      {"general of 30 bytes", Image{}.Category(30, General(0, 0, 0, 0, 30)).End(), 0, -22},
      {"sync managers of 12 bytes", Image{}.Category(41, Bytes(12, 0)).End(), 0, -22},
      {"17 sync managers", Image{}.Category(41, SyncManagers(16)).Category(41, SyncManagers(1)).End(), 0, -139},
      {"category size past the image", Image{}.Category(10, Strings({"abc"})).End(), 64 + 3, -22},
      {"no end marker", noEnd, 0, -22},
      {"string length past the category", Image{}.Category(10, Bytes{2, 3, 'a', 'b', 'c', 9, 'x'}).End(), 0, -22},
      {"PDO entries past the category", Image{}.Category(50, PdoHeader(0x1A00, 3, 0, 0)).End(), 0, -22},
  };
  for (const ImageCase &c : cases) {
    SCOPED_TRACE(c.name);
    BusSlave slave;
    c.image.LoadInto(slave, c.words);
    EXPECT_EQ(ParseSiiImage(slave), c.expected);
  }
}

// Group index 1 names the only string, while name index 7 lies past the table. Parsing still
// succeeds, and the out-of-range index simply yields nullptr.
TEST(SiiParser, StringIndexBeyondTheStringsNamesNothing) {
  BusSlave slave;
  Image image;
  image.Category(10, Strings({"only"})).Category(30, General(1, 0, 0, 7)).End();
  image.LoadInto(slave);
  ASSERT_EQ(ParseSiiImage(slave), 0);
  EXPECT_STREQ(SiiString(slave.sii, slave.sii.groupName), "only");
  EXPECT_EQ(SiiString(slave.sii, slave.sii.name), nullptr);
}

// The fixed seed makes every run draw the same 3000 images of 64 to 127 words. The return value is
// discarded: each round only has to finish.
TEST(SiiParser, RandomImagesNeverReadOutOfBounds) {
  uint32_t seed = 12345;
  // A linear congruential step; uint32_t arithmetic wraps modulo 2^32.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 3000; ++round) {
    BusSlave slave;
    const size_t words = 64 + next() % 64;
    slave.eepromImage.resize(words);
    // Shifting off the low 8 bits uses the state's higher bits, which vary more from step to step
    // than an LCG's low bits.
    for (auto &w : slave.eepromImage) w = uint16_t(next() >> 8);
    // Mostly plausible category headers, so that the handlers get random data.
    slave.eepromImage[64] = uint16_t(std::array<uint16_t, 6>{10, 30, 41, 50, 51, 0xFFFF}[next() % 6]);
    // Sizes up to 69 words can run past an image that may end as early as word 64.
    slave.eepromImage[65] = uint16_t(next() % 70);
    slave.eepromWords = uint32_t(words);
    (void)ParseSiiImage(slave);
  }
}

// The checksum of the EEPROM's first seven words (CRC-8, x^8 + x^2 + x + 1, from 0xFF,
// low byte of each word first), against values worked out apart from this code.
TEST(SiiChecksum, KnownImagesGiveTheirChecksums) {
  const struct {
    const char *name;
    std::vector<uint16_t> words;
    uint8_t checksum;
  } cases[] = {
      {"all zero", std::vector<uint16_t>(7, 0x0000), 0x30},
      {"all ones", std::vector<uint16_t>(7, 0xFFFF), 0xA3},
      {"a configuration area", {0x0C80, 0xCC00, 0x1388, 0x00FF, 0x0000, 0x0000, 0x8000}, 0x6E},
      {"words past the seventh do not count", {0x0C80, 0xCC00, 0x1388, 0x00FF, 0x0000, 0x0000, 0x8000, 0x1234, 0xFFFF},
       0x6E},
  };
  // SiiChecksum takes the whole word vector, and the last case shows that words after the seventh
  // do not change the result.
  for (const auto &c : cases) EXPECT_EQ(SiiChecksum(c.words), c.checksum) << c.name;
}

} // namespace
