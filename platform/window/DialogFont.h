// The dialogs' font, "宋体" at 9 points. Where that face is not installed it falls back
// to the CJK faces the set-up installs, so that no Chinese text shows as empty boxes.
#pragma once
#include <QFont>

namespace win {

QFont DialogFont();

} // namespace win
