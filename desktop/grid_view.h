// The flexible grid as a table. Fixed rows and columns are ordinary cells drawn like
// headers; scrolling is the model's: the rows between the fixed ones and the top row are
// hidden, and a row scroll bar of its own sets the top row. The table never scrolls
// vertically by itself, so a wheel over it is left to the model's window procedure.
#pragma once

#include <QScrollBar>
#include <QTableWidget>
#include <functional>
#include <vector>

#include "platform/ui/flex_grid.h"

namespace kv::app::qt {

// Qt alignment of a cell alignment code; the general code puts numbers to the right.
Qt::Alignment cellAlignment(int code, const QString& text);

class GridWidget : public QTableWidget {
 public:
  explicit GridWidget(QWidget* parent);

  // Brings everything shown in line with the model.
  void sync(const ui::FlexGrid& grid);

  // A click on a cell (the cell under the pointer, also inside a merged block).
  void onCellClick(std::function<void(int row, int col)> handler) {
    cellClick_ = std::move(handler);
  }
  // The user moved the row scroll bar: the top row wanted.
  void onTopRow(std::function<void(int row)> handler) { topRow_ = std::move(handler); }

  QScrollBar& rowBar() { return *rowBar_; }

 protected:
  bool viewportEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void syncLayout(const ui::FlexGrid& grid);
  void syncCells(const ui::FlexGrid& grid);
  void syncCell(const ui::FlexGrid& grid, int row, int col);
  void syncSpans(const ui::FlexGrid& grid);
  void syncScrolling(const ui::FlexGrid& grid);
  void fitColumns(const ui::FlexGrid& grid);
  std::vector<int> cellsWidths(double points) const;
  bool rowBarNeeded() const;
  void placeRowBar();

  QScrollBar* rowBar_;
  int fixedRows_ = 0;
  int contentHeight_ = 0;
  std::function<void(int, int)> cellClick_;
  std::function<void(int)> topRow_;
};

}  // namespace kv::app::qt
