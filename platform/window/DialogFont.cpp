/*
 * Builds the dialog font and, on its first call, registers the CJK faces that the dialog face
 * falls back to.
 */
#include "platform/window/DialogFont.h"

#include <QStringList>

namespace win {

QFont DialogFont() {
  // A function-local static, so the substitutions are registered once per process however often
  // the font is asked for.
  static const bool substituted = [] {
    QFont::insertSubstitutions(QStringLiteral("宋体"),
                               {QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                                QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                                QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN")});
    return true;
  }();
  (void)substituted;
  QFont font(QStringLiteral("宋体"), 9);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

} // namespace win
