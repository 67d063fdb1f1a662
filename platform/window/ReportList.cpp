/*
 * Makes a QTableWidget behave as a read-only report list with single-row selection. aligns_ holds
 * one alignment per column, and Cell uses it when it creates a cell on first write. A cell's image
 * index is kept in a custom data role, separate from its icon, so ItemImage returns the index that
 * was last set.
 */
#include "platform/window/ReportList.h"

#include <algorithm>

#include <QHeaderView>

namespace win {

namespace {
// The first user role is left free.
constexpr int kImageRole = Qt::UserRole + 1;

Qt::Alignment ToQt(ReportList::Align align) {
  switch (align) {
  case ReportList::Align::Right: return Qt::AlignRight | Qt::AlignVCenter;
  case ReportList::Align::Center: return Qt::AlignHCenter | Qt::AlignVCenter;
  default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}
} // namespace

ReportList::ReportList(QWidget *parent) : QTableWidget(parent) {
  setShowGrid(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  verticalHeader()->setVisible(false);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(18);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setStretchLastSection(false);
  setIconSize(QSize(17, 16));
}

void ReportList::SetImageList(std::vector<QPixmap> images) {
  images_ = std::move(images);
  if (!images_.empty()) setIconSize(images_.front().size());
}

// Columns added other than through InsertColumn have no entry in aligns_ and fall back to left
// alignment.
Qt::Alignment ReportList::CellAlignment(int column) const {
  return column >= 0 && size_t(column) < aligns_.size() ? ToQt(aligns_[size_t(column)]) : ToQt(Align::Left);
}

int ReportList::InsertColumn(int column, const QString &heading, Align align, int width) {
  // An index out of range is clamped; for example column 9 with 3 columns becomes 3, an append,
  // and the index actually used is returned.
  column = std::clamp(column, 0, columnCount());
  insertColumn(column);
  aligns_.insert(aligns_.begin() + column, align);
  auto *header = new QTableWidgetItem(heading);
  header->setTextAlignment(ToQt(align));
  setHorizontalHeaderItem(column, header);
  setColumnWidth(column, width);
  return column;
}

void ReportList::SetColumnAlign(int column, Align align) {
  if (column < 0 || size_t(column) >= aligns_.size()) return;
  aligns_[size_t(column)] = align;
  if (QTableWidgetItem *header = horizontalHeaderItem(column)) header->setTextAlignment(ToQt(align));
  for (int row = 0; row < rowCount(); ++row)
    if (QTableWidgetItem *cell = item(row, column)) cell->setTextAlignment(CellAlignment(column));
}

void ReportList::DeleteColumn(int column) {
  if (column < 0 || column >= columnCount()) return;
  removeColumn(column);
  aligns_.erase(aligns_.begin() + column);
}

int ReportList::InsertItem(int row, const QString &text, int image) {
  row = std::clamp(row, 0, rowCount());
  insertRow(row);
  // With no columns, Cell returns null and the text and image are dropped, although the row is
  // still added.
  SetItemText(row, 0, text);
  if (image >= 0) SetItemImage(row, 0, image);
  return row;
}

void ReportList::DeleteItem(int row) {
  if (row >= 0 && row < rowCount()) removeRow(row);
}

QTableWidgetItem *ReportList::Cell(int row, int column) {
  if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
  QTableWidgetItem *cell = item(row, column);
  // A new cell starts with its column's alignment and the image index -1.
  if (!cell) {
    cell = new QTableWidgetItem;
    cell->setTextAlignment(CellAlignment(column));
    cell->setData(kImageRole, -1);
    setItem(row, column, cell);
  }
  return cell;
}

void ReportList::SetItemText(int row, int column, const QString &text) {
  if (QTableWidgetItem *cell = Cell(row, column)) cell->setText(text);
}

QString ReportList::ItemText(int row, int column) const {
  // Reads do not create cells, so an empty or out-of-range cell gives an empty string.
  const QTableWidgetItem *cell = item(row, column);
  return cell ? cell->text() : QString();
}

void ReportList::SetItemImage(int row, int column, int image) {
  QTableWidgetItem *cell = Cell(row, column);
  if (!cell) return;
  // The index is stored even when it is outside the image list; in that case the icon is cleared,
  // but ItemImage still returns the stored index.
  cell->setData(kImageRole, image);
  if (image >= 0 && size_t(image) < images_.size())
    cell->setIcon(QIcon(images_[size_t(image)]));
  else
    cell->setIcon(QIcon());
}

int ReportList::ItemImage(int row, int column) const {
  const QTableWidgetItem *cell = item(row, column);
  if (!cell) return -1;
  const QVariant v = cell->data(kImageRole);
  return v.isValid() ? v.toInt() : -1;
}

void ReportList::SetRedraw(bool on) {
  setUpdatesEnabled(on);
  // One repaint shows every change made while updates were off.
  if (on) viewport()->update();
}

} // namespace win
