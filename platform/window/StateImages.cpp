/*
 * Paints the two cell images of the state list in code: a framed tile with a digit drawn on it.
 */
#include "platform/window/StateImages.h"

#include <QFont>
#include <QPainter>

namespace win {

namespace {

// The cosmetic outline covers x 1 to 15 and y 0 to 15 of the 17 by 16 pixmap, so columns 0 and 16
// stay transparent, and the digit is centred in the 15-pixel-wide text area.
QPixmap Tile(const QColor &fill, const QColor &frame, const QColor &ink, const QString &digit) {
  QPixmap pixmap(kStateImageWidth, kStateImageHeight);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setPen(frame);
  p.setBrush(fill);
  p.drawRect(1, 0, kStateImageWidth - 3, kStateImageHeight - 1);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(12);
  font.setBold(true);
  p.setFont(font);
  p.setPen(ink);
  p.drawText(QRect(1, 0, kStateImageWidth - 2, kStateImageHeight), Qt::AlignCenter, digit);
  return pixmap;
}

} // namespace

std::vector<QPixmap> StateImages() {
  // The order fixes the image indexes: 0 for the off tile and 1 for the on tile.
  return {Tile(QColor(0x80, 0x80, 0x80), QColor(0x60, 0x60, 0x60), Qt::white, QStringLiteral("0")),
          Tile(Qt::white, QColor(0xE0, 0x00, 0x00), QColor(0xE0, 0x00, 0x00), QStringLiteral("1"))};
}

} // namespace win
