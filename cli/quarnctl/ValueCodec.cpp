/*
 * Converts between command-line text and the bytes of an object for the upload and download
 * commands. The kTypes table gives each type its name, byte size and signedness, and every name
 * lookup, size and range check reads from it. EncodeValue turns text into bytes: raw for string,
 * hex digit pairs for hex, or a number from ParseInteger checked against the type's range.
 * DecodeNumber, HexBytes and TextOfBytes go the other way.
 */
#include "cli/quarnctl/ValueCodec.h"

#include <cstdio>
#include <limits>

#include "master/WireBytes.h"

namespace {

struct TypeInfo {
  ValueType type;
  const char *name;
  uint32_t size;
  bool isSigned;
};

constexpr TypeInfo kTypes[] = {
    {ValueType::Int8, "int8", 1, true},     {ValueType::Uint8, "uint8", 1, false},
    {ValueType::Int16, "int16", 2, true},   {ValueType::Uint16, "uint16", 2, false},
    {ValueType::Int32, "int32", 4, true},   {ValueType::Uint32, "uint32", 4, false},
    {ValueType::String, "string", 0, false}, {ValueType::Hex, "hex", 0, false},
};

// Size 0 in the table marks string and hex, which take what the object holds; this is their upload
// limit in bytes.
constexpr uint32_t kTextCapacity = 1024;

const TypeInfo &Info(ValueType type) {
  for (const TypeInfo &info : kTypes)
    if (info.type == type) return info;
  // Each enum value has an entry, so this int8 fallback is reached only for a value outside the
  // enum.
  return kTypes[0];
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits of a hex string, separators (space, colon, dash) allowed between bytes.
bool ParseHexBytes(const std::string &text, std::vector<uint8_t> &bytes) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-') {
      // "01:ff", "01 ff" and "01ff" all give {0x01, 0xff}, but "0 1ff" fails because the space
      // falls after one digit.
      if (digits.size() % 2 != 0) return false; // a separator inside a byte
      continue;
    }
    if (HexDigit(c) < 0) return false;
    digits += c;
  }
  // Nothing is appended until every character has been checked, so on failure bytes is unchanged;
  // "1ff" fails for its odd digit count.
  if (digits.empty() || digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(uint8_t(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1])));
  return true;
}

} // namespace

std::optional<ValueType> ValueTypeFromName(const std::string &name) {
  for (const TypeInfo &info : kTypes)
    if (name == info.name) return info.type;
  return std::nullopt;
}

const char *ValueTypeName(ValueType type) { return Info(type).name; }

std::vector<std::string> ValueTypeNames() {
  std::vector<std::string> names;
  for (const TypeInfo &info : kTypes) names.emplace_back(info.name);
  return names;
}

uint32_t ValueTypeSize(ValueType type) { return Info(type).size; }

uint32_t UploadCapacity(ValueType type) {
  const uint32_t size = ValueTypeSize(type);
  return size ? size : kTextCapacity;
}

std::optional<int64_t> ParseInteger(const std::string &text) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) at = 1;
  unsigned base = 10;
  // "-0x10" gives -16; "0x", "-" and "" leave no digits and give nothing at the next check.
  if (text.size() >= at + 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  if (at >= text.size()) return std::nullopt;
  // Accumulated as a magnitude so that the most negative 64-bit value can be written.
  constexpr uint64_t kLimit = uint64_t(std::numeric_limits<int64_t>::max()) + 1;
  uint64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    const int digit = base == 16 ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    // Checks that magnitude * base + digit stays at or below 2^63 before computing it, so the
    // accumulator never wraps.
    if (magnitude > (kLimit - unsigned(digit)) / base) return std::nullopt;
    magnitude = magnitude * base + unsigned(digit);
  }
  // 2^63 is allowed only with a minus sign: "-9223372036854775808" gives the minimum, while
  // "9223372036854775808" gives nothing.
  if (!negative && magnitude == kLimit) return std::nullopt;
  if (negative) return magnitude == kLimit ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
  return int64_t(magnitude);
}

std::optional<uint32_t> ParseUnsigned(const std::string &text, uint32_t max) {
  const std::optional<int64_t> value = ParseInteger(text);
  // The comparison is done in 64 bits, so a negative value and one above max both fail, even when
  // max is 0xFFFFFFFF.
  if (!value || *value < 0 || *value > int64_t(max)) return std::nullopt;
  return uint32_t(*value);
}

EncodedValue EncodeValue(ValueType type, const std::string &text) {
  EncodedValue out;
  if (type == ValueType::String) {
    // An empty hex string is refused too, by ParseHexBytes.
    if (text.empty()) out.error = "an empty string cannot be written";
    else out.bytes.assign(text.begin(), text.end());
    return out;
  }
  if (type == ValueType::Hex) {
    if (!ParseHexBytes(text, out.bytes)) {
      out.bytes.clear();
      out.error = "'" + text + "' is not a hex byte string (e.g. 01 ff or 01ff)";
    }
    return out;
  }
  const TypeInfo &info = Info(type);
  const std::optional<int64_t> value = ParseInteger(text);
  if (!value) {
    out.error = "'" + text + "' is not a number (decimal or 0x-hex)";
    return out;
  }
  const unsigned bits = info.size * 8;
  // Bounds come from the table's size: int16 has 16 bits and gives -32768 to 32767, and uint32
  // gives 0 to 4294967295, which still fits int64.
  const int64_t low = info.isSigned ? -(int64_t(1) << (bits - 1)) : 0;
  const int64_t high = info.isSigned ? (int64_t(1) << (bits - 1)) - 1 : (int64_t(1) << bits) - 1;
  if (*value < low || *value > high) {
    out.error = text + " is outside the range of " + info.name + " (" + std::to_string(low) + " to " +
                std::to_string(high) + ")";
    return out;
  }
  out.bytes.assign(info.size, 0);
  // -1 as int16 gives raw 0xFFFFFFFF, and the 16-bit put keeps 0xFFFF.
  const uint32_t raw = uint32_t(uint64_t(*value)); // two's complement for negative values
  if (info.size == 1) wire::PutU8(out.bytes, 0, uint8_t(raw));
  else if (info.size == 2) wire::PutU16(out.bytes, 0, uint16_t(raw));
  else wire::PutU32(out.bytes, 0, raw);
  return out;
}

std::optional<int64_t> DecodeNumber(ValueType type, std::span<const uint8_t> bytes) {
  const TypeInfo &info = Info(type);
  // String and hex have size 0 and never decode; the count must match exactly, so 2 bytes read as
  // int32 give nothing.
  if (info.size == 0 || bytes.size() != info.size) return std::nullopt;
  const uint32_t raw = info.size == 1 ? wire::GetU8(bytes, 0) : info.size == 2 ? wire::GetU16(bytes, 0) : wire::GetU32(bytes, 0);
  if (!info.isSigned) return int64_t(raw);
  switch (info.size) {
  // Sign extension by size: 0xFF read as int8 is -1, and read as uint8 it is 255.
  case 1: return int64_t(int8_t(raw));
  case 2: return int64_t(int16_t(raw));
  default: return int64_t(int32_t(raw));
  }
}

std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Four chars hold a space, two digits and the terminating NUL.
    std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", bytes[i]);
    text += byte;
  }
  return text;
}

std::string TextOfBytes(std::span<const uint8_t> bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    // Bytes after the first NUL are dropped; with no NUL, every byte becomes text.
    if (b == 0) break;
    text += char(b);
  }
  return text;
}
