// Values written on quarnctl's command line: what each type accepts, the bytes it
// gives, and what it refuses before anything is sent.
#include <ostream>

#include <gtest/gtest.h>

#include "cli/quarnctl/ValueCodec.h"

namespace {

// An empty bytes list means the text must be refused, so an accepted value can never encode to
// nothing; the empty String is listed as refused for this reason.
struct EncodeCase {
  ValueType type;
  const char *text;
  std::vector<uint8_t> bytes; // empty: refused
};

// Test names show the case rather than its bytes.
void PrintTo(const EncodeCase &c, std::ostream *os) { *os << ValueTypeName(c.type) << " '" << c.text << "'"; }

// Each EncodeCase runs as its own test, named through PrintTo.
class EncodeValueTest : public ::testing::TestWithParam<EncodeCase> {};

// A refusal must carry an error and no bytes at all; an acceptance must carry no error and exactly
// the expected bytes.
TEST_P(EncodeValueTest, GivesLittleEndianBytesOrRefuses) {
  const EncodeCase &c = GetParam();
  const EncodedValue v = EncodeValue(c.type, c.text);
  if (c.bytes.empty()) {
    EXPECT_FALSE(v.error.empty()) << c.text << " as " << ValueTypeName(c.type) << " should be refused";
    EXPECT_TRUE(v.bytes.empty());
  } else {
    EXPECT_EQ(v.error, "");
    EXPECT_EQ(v.bytes, c.bytes) << c.text << " as " << ValueTypeName(c.type);
  }
}

// Negative hex is read as a negative number and stored in two's complement: "-0x10" as Int16 is
// 0xFFF0, giving F0 FF. "0XaBcD1234" gives 34 12 CD AB, with the prefix and digits in either case.
// A leading blank or plus sign is refused, and so is a number past 64 bits. Hex bytes may be
// separated by a blank, colon or dash, but each byte needs two digits, so "1ff" and "0 1" are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Types, EncodeValueTest,
    ::testing::Values(
        // Each type's ends, and one past them.
        EncodeCase{ValueType::Int8, "-128", {0x80}}, EncodeCase{ValueType::Int8, "127", {0x7F}},
        EncodeCase{ValueType::Int8, "-129", {}}, EncodeCase{ValueType::Int8, "128", {}},
        EncodeCase{ValueType::Uint8, "255", {0xFF}}, EncodeCase{ValueType::Uint8, "256", {}},
        EncodeCase{ValueType::Uint8, "-1", {}}, EncodeCase{ValueType::Int16, "-32768", {0x00, 0x80}},
        EncodeCase{ValueType::Int16, "32768", {}}, EncodeCase{ValueType::Int16, "32767", {0xFF, 0x7F}},
        EncodeCase{ValueType::Int16, "-32769", {}}, EncodeCase{ValueType::Uint16, "0xFFFF", {0xFF, 0xFF}},
        EncodeCase{ValueType::Uint16, "0x10000", {}}, EncodeCase{ValueType::Uint16, "65536", {}},
        EncodeCase{ValueType::Int32, "-2147483648", {0x00, 0x00, 0x00, 0x80}},
        EncodeCase{ValueType::Int32, "2147483648", {}},
        EncodeCase{ValueType::Uint32, "4294967295", {0xFF, 0xFF, 0xFF, 0xFF}},
        EncodeCase{ValueType::Uint32, "4294967296", {}},
        // Hex numbers, negative hex, letter case, and byte order.
        EncodeCase{ValueType::Uint16, "0x0008", {0x08, 0x00}}, EncodeCase{ValueType::Int16, "-0x10", {0xF0, 0xFF}},
        EncodeCase{ValueType::Uint32, "0XaBcD1234", {0x34, 0x12, 0xCD, 0xAB}},
        EncodeCase{ValueType::Int32, "-2", {0xFE, 0xFF, 0xFF, 0xFF}},
        // Not numbers at all.
        EncodeCase{ValueType::Uint8, "", {}}, EncodeCase{ValueType::Uint8, "0x", {}},
        EncodeCase{ValueType::Uint8, "-", {}}, EncodeCase{ValueType::Uint8, "12a", {}},
        EncodeCase{ValueType::Uint8, " 1", {}}, EncodeCase{ValueType::Uint8, "+1", {}},
        EncodeCase{ValueType::Uint8, "0x1g", {}}, EncodeCase{ValueType::Uint32, "99999999999999999999", {}},
        // Text and hex bytes.
        EncodeCase{ValueType::String, "HW", {'H', 'W'}}, EncodeCase{ValueType::String, "", {}},
        EncodeCase{ValueType::Hex, "01 ff:0A-b0", {0x01, 0xFF, 0x0A, 0xB0}},
        EncodeCase{ValueType::Hex, "01ff", {0x01, 0xFF}}, EncodeCase{ValueType::Hex, "1ff", {}},
        EncodeCase{ValueType::Hex, "0 1", {}}, EncodeCase{ValueType::Hex, "zz", {}},
        EncodeCase{ValueType::Hex, "", {}}));

// "-0x8000000000000000" is accepted although 0x8000000000000000 on its own is past INT64_MAX, so
// the sign is taken into account when the range is checked; one past either end, decimal or hex,
// gives nullopt.
TEST(ParseInteger, TakesTheWhole64BitRangeAndNoMore) {
  EXPECT_EQ(ParseInteger("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(ParseInteger("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(ParseInteger("-0x8000000000000000"), INT64_MIN);
  EXPECT_EQ(ParseInteger("9223372036854775808"), std::nullopt);
  EXPECT_EQ(ParseInteger("0x10000000000000000"), std::nullopt);
}

// The second argument is the largest value accepted, "0xFF" against 0xFF passing and 256 not; a
// minus sign is refused whatever the limit.
TEST(ParseUnsigned, KeepsPositionsIndexesAndSubindexesInRange) {
  EXPECT_EQ(ParseUnsigned("0xFF", 0xFF), 0xFFu);
  EXPECT_EQ(ParseUnsigned("256", 0xFF), std::nullopt);
  EXPECT_EQ(ParseUnsigned("-1", 0xFFFF), std::nullopt);
}

// A value of nullopt means the bytes are not a number of that type.
struct DecodeCase {
  ValueType type;
  std::vector<uint8_t> bytes;
  std::optional<int64_t> value;
};

// Failures show the bytes in hex through HexBytes.
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << ValueTypeName(c.type) << " of " << HexBytes(c.bytes); }

class DecodeNumberTest : public ::testing::TestWithParam<DecodeCase> {};

// Signed types are sign-extended from their own width only: Int16 80 00 is 0x0080, which is 128,
// and 7F FF is 0xFF7F, which is -129. Int32 FF 7F FF FF is 0xFFFF7FFF, which is -32769. A length
// other than the type's size, or a type that is not a number, gives nullopt.
TEST_P(DecodeNumberTest, ReadsSignedAndUnsignedOfExactlyTheTypesSize) {
  const DecodeCase &c = GetParam();
  EXPECT_EQ(DecodeNumber(c.type, c.bytes), c.value) << ValueTypeName(c.type) << " of " << HexBytes(c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Types, DecodeNumberTest,
    ::testing::Values(DecodeCase{ValueType::Int8, {0xFF}, -1}, DecodeCase{ValueType::Uint8, {0xFF}, 255},
                      DecodeCase{ValueType::Int16, {0xFE, 0xFF}, -2}, DecodeCase{ValueType::Uint16, {0x08, 0x00}, 8},
                      // int16 values that do not fit in 8 bits, both ways, and the extremes.
                      DecodeCase{ValueType::Int16, {0x80, 0x00}, 128}, DecodeCase{ValueType::Int16, {0x7F, 0xFF}, -129},
                      DecodeCase{ValueType::Int16, {0xFF, 0x7F}, 32767}, DecodeCase{ValueType::Int16, {0x00, 0x80}, -32768},
                      DecodeCase{ValueType::Uint16, {0xFF, 0xFF}, 65535},
                      DecodeCase{ValueType::Int32, {0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX},
                      DecodeCase{ValueType::Int32, {0xFF, 0x7F, 0xFF, 0xFF}, -32769},
                      DecodeCase{ValueType::Int32, {0x00, 0x00, 0x00, 0x80}, INT32_MIN},
                      DecodeCase{ValueType::Uint32, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295},
                      // A reply of another size than the type's is not a value of the type.
                      DecodeCase{ValueType::Uint16, {0x08}, std::nullopt},
                      DecodeCase{ValueType::Uint16, {0x08, 0x00, 0x00}, std::nullopt},
                      DecodeCase{ValueType::String, {'a'}, std::nullopt}));

// Bytes after the first zero are dropped, so the 'x' does not appear in the text.
TEST(TextOfBytes, EndsAtTheFirstNul) {
  const std::vector<uint8_t> bytes{'H', 'W', 0, 'x'};
  EXPECT_EQ(TextOfBytes(bytes), "HW");
}

} // namespace
