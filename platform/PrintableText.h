// Texts that come from a slave (SII strings, version texts, values read as text) on
// their way to a terminal, a log or a window: a control character in them could move
// the cursor, clear the screen or hide a verdict. Every C0 control (0x00-0x1F, line
// breaks and tabs included), DEL and every C1 control (U+0080-U+009F, as UTF-8 or as a
// lone byte 0x80-0x9F that is no part of a UTF-8 character) becomes '?'. Everything
// else is left as it is: UTF-8 characters, and other bytes (GBK text, say, whose
// characters of the common range have no byte below 0xA1).
#pragma once
#include <string>
#include <string_view>

namespace platform {

inline constexpr char kControlReplacement = '?';

std::string PrintableText(std::string_view text);
std::u16string PrintableText(std::u16string_view text);

} // namespace platform
