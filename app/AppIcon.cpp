/*
 * Draws the application icon at 16, 32 and 48 pixels: a green rounded card, four yellow pads along
 * its lower edge and a white bold Q. All three sizes go into one icon.
 */
#include "app/AppIcon.h"

#include <algorithm>

#include <QPainter>
#include <QPixmap>

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1b, 0x7a, 0x43));
    p.drawRoundedRect(QRectF(0.5, size * 0.15, size - 1.0, size * 0.7), size * 0.1, size * 0.1);
    p.setBrush(QColor(0xe8, 0xc1, 0x4a));
    // The pads start at 12, 32, 52 and 72 percent of the width, just below the card, which ends at
    // 85 percent.
    for (int i = 0; i < 4; ++i) p.drawRect(QRectF(size * (0.12 + i * 0.2), size * 0.85, size * 0.1, size * 0.12));
    p.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
    p.setFont(QFont(QStringLiteral("Sans"), std::max(5, size / 3), QFont::Bold));
    p.drawText(QRectF(0, size * 0.15, size, size * 0.7), Qt::AlignCenter, QStringLiteral("Q"));
    icon.addPixmap(pixmap);
  }
  return icon;
}
