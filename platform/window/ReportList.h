// A list view in report mode: columns with headings, widths and alignments, grid lines,
// full-row selection, and cells that hold a text or an image of the list's image list.
// Cells are written one by one; a cell keeps what was written until it is written again.
#pragma once
#include <vector>

#include <QPixmap>
#include <QTableWidget>

namespace win {

class ReportList : public QTableWidget {
  Q_OBJECT
public:
  enum class Align { Left, Right, Center };

  explicit ReportList(QWidget *parent = nullptr);

  void SetImageList(std::vector<QPixmap> images);
  int InsertColumn(int column, const QString &heading, Align align, int width);
  void SetColumnAlign(int column, Align align);
  void DeleteColumn(int column);
  // A row at `row` with `text` in column 0 and, unless -1, an image there.
  int InsertItem(int row, const QString &text, int image = -1);
  void DeleteItem(int row);
  int ItemCount() const { return rowCount(); }
  int ColumnCount() const { return columnCount(); }

  void SetItemText(int row, int column, const QString &text);
  QString ItemText(int row, int column) const;
  // -1 for none.
  void SetItemImage(int row, int column, int image);
  int ItemImage(int row, int column) const;

  // Stops and restarts repainting around a batch of changes.
  void SetRedraw(bool on);

private:
  QTableWidgetItem *Cell(int row, int column);
  Qt::Alignment CellAlignment(int column) const;

  std::vector<QPixmap> images_;
  std::vector<Align> aligns_;
};

} // namespace win
