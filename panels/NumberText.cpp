#include "panels/NumberText.h"

#include <charconv>
#include <string>

double NumberFromText(std::u16string_view text) {
  text = text.substr(0, 14);
  auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  // The number starts at the first digit or minus sign, or at a point right before a
  // digit (so that ".5" is a half, not five).
  size_t start = 0;
  for (; start < text.size(); ++start) {
    const char16_t c = text[start];
    if (digit(c) || c == u'-') break;
    if (c == u'.' && start + 1 < text.size() && digit(text[start + 1])) break;
  }
  std::string ascii;
  for (size_t i = start; i < text.size() && text[i] < 0x80; ++i) ascii += char(text[i]);
  double value = 0;
  const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  (void)end;
  return error == std::errc() ? value : 0.0;
}
