// Text in the system's ANSI code page. This tool is a Chinese one: its ANSI code page is
// GBK (code page 936), in which the card keeps its version texts and the serial lines
// carry their text. Wide text is UTF-16, as the windows take it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Bytes in the ANSI code page to wide text. A byte sequence that is not valid GBK comes
// out as U+FFFD for each offending byte; the rest of the text is still converted.
std::u16string TextFromAnsi(const uint8_t *bytes, size_t count);
inline std::u16string TextFromAnsi(std::string_view bytes) {
  return TextFromAnsi(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// Wide text to ANSI bytes (the string's size is the length without a terminator). A
// character that GBK cannot hold becomes '?', and an unpaired surrogate does too.
std::string TextToAnsi(std::u16string_view text);

} // namespace platform
