// The number typed into a control, read the way every page reads it: at most the first
// 14 characters, everything before the number skipped, the rest read as a decimal
// floating-point number. An empty or unreadable text reads as 0.
#pragma once
#include <string_view>

double NumberFromText(std::u16string_view text);
