#include "platform/PrintableText.h"

#include <cstdint>

namespace platform {
namespace {

// The length of the well-formed UTF-8 character at the start of text, 0 when there is
// none (a lone or cut-off byte, an overlong form, a surrogate, beyond U+10FFFF).
size_t Utf8Length(std::string_view text, uint32_t *codePoint) {
  const auto byte = [&](size_t i) { return uint8_t(text[i]); };
  const uint8_t first = byte(0);
  size_t length;
  uint32_t value;
  uint32_t least;
  if (first >= 0xC2 && first <= 0xDF) length = 2, value = first & 0x1F, least = 0x80;
  else if (first >= 0xE0 && first <= 0xEF) length = 3, value = first & 0x0F, least = 0x800;
  else if (first >= 0xF0 && first <= 0xF4) length = 4, value = first & 0x07, least = 0x10000;
  else return 0;
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte(i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

bool Control(uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

} // namespace

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const uint8_t first = uint8_t(text[0]);
    uint32_t codePoint = 0;
    size_t length = first < 0x80 ? 1 : Utf8Length(text, &codePoint);
    if (first < 0x80) codePoint = first;
    if (length == 0) {
      // Not UTF-8: a byte of another encoding, kept unless it is a C1 control byte.
      out += first >= 0x80 && first <= 0x9F ? kControlReplacement : char(first);
      length = 1;
    } else if (Control(codePoint)) {
      out += kControlReplacement;
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

std::u16string PrintableText(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t &c : out)
    if (Control(c)) c = char16_t(kControlReplacement);
  return out;
}

} // namespace platform
