// The value types of the upload and download commands, and the conversions between a
// value written on the command line, the bytes of an object (little-endian) and the
// value shown.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class ValueType { Int8, Uint8, Int16, Uint16, Int32, Uint32, String, Hex };

// "int8" ... "uint32", "string", "hex"; nothing for any other name.
std::optional<ValueType> ValueTypeFromName(const std::string &name);
const char *ValueTypeName(ValueType type);
// The names in the order above, for help texts and choice lists.
std::vector<std::string> ValueTypeNames();

// Bytes of a number type; 0 for string and hex, which take what the object holds.
uint32_t ValueTypeSize(ValueType type);
// How many bytes an upload of this type may take.
uint32_t UploadCapacity(ValueType type);

// A whole number written in decimal or as 0x-hexadecimal, with an optional minus sign
// (also before 0x); nothing when the text is not such a number or does not fit 64 bits.
std::optional<int64_t> ParseInteger(const std::string &text);

// A number from 0 to `max` written as ParseInteger takes it; nothing otherwise.
std::optional<uint32_t> ParseUnsigned(const std::string &text, uint32_t max);

// The bytes to download for `text` as `type`, or the reason it cannot be written: a
// number outside the type's range, a malformed number or hex string, an empty value.
struct EncodedValue {
  std::vector<uint8_t> bytes;
  std::string error; // empty when `bytes` holds the value
};
EncodedValue EncodeValue(ValueType type, const std::string &text);

// The value a number type holds in `bytes`; nothing when the byte count is not the
// type's size.
std::optional<int64_t> DecodeNumber(ValueType type, std::span<const uint8_t> bytes);

// "08 00 ff"
std::string HexBytes(std::span<const uint8_t> bytes);
// The text of an object: up to the first NUL byte.
std::string TextOfBytes(std::span<const uint8_t> bytes);
