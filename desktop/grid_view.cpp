/*
 * Copies a grid model into a Qt table, one way: sync() reads the model, and the user's clicks and
 * scrolling go out through two handlers. Each sync starts again from the model's column widths and
 * fonts, then fits them to the text, so nothing builds up from one sync to the next. Rows scrolled
 * away are hidden rather than moved. The row bar is placed again after each sync and each resize.
 */
#include "desktop/grid_view.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStyle>
#include <vector>

#include "desktop/style.h"

namespace kv::app::qt {
namespace {

// Twips are 1440 to an inch, which at 96 pixels to the inch makes 15 to a pixel. The divisions
// round down: 1000 twips become 66 pixels.
constexpr int kTwipsPerPixel = 15;
constexpr int kEdgeMargin = 8;  // pixels a widened grid keeps from its parent's edge
constexpr double kPointStep = 0.5;
constexpr double kMostSmaller = 2.0;  // points a cell's font gives up at most

// The quotient picks the side: code 5 gives 5 / 3 = 1, centre. The general code is tested first
// because it goes by the text: "12.5" goes right, "12 V" or an empty text left.
Qt::Alignment horizontal(int code, const QString& text) {
  if (code == ui::align::kGeneral) {
    bool number = false;
    text.trimmed().toDouble(&number);
    return number ? Qt::AlignRight : Qt::AlignLeft;
  }
  switch (code / 3) {
    case 1:
      return Qt::AlignHCenter;
    case 2:
      return Qt::AlignRight;
    default:
      return Qt::AlignLeft;
  }
}

// The remainder picks the height: code 5 gives 5 % 3 = 2, bottom.
Qt::Alignment vertical(int code) {
  if (code == ui::align::kGeneral) return Qt::AlignVCenter;
  switch (code % 3) {
    case 0:
      return Qt::AlignTop;
    case 2:
      return Qt::AlignBottom;
    default:
      return Qt::AlignVCenter;
  }
}

// An invalid brush clears the role, which brings the default colour back.
void setBrush(QTableWidgetItem& item, int role, const QVariant& brush) {
  if (item.data(role) != brush) item.setData(role, brush);
}

}  // namespace

Qt::Alignment cellAlignment(int code, const QString& text) {
  return horizontal(code, text) | vertical(code);
}

GridWidget::GridWidget(QWidget* parent) : QTableWidget(parent), rowBar_(new QScrollBar(this)) {
  horizontalHeader()->hide();
  verticalHeader()->hide();
  // Otherwise Qt would hold the model's very narrow columns at its own minimum.
  horizontalHeader()->setMinimumSectionSize(0);
  verticalHeader()->setMinimumSectionSize(0);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::NoFocus);
  setAutoScroll(false);
  setCornerButtonEnabled(false);
  rowBar_->setOrientation(Qt::Vertical);
  rowBar_->hide();
  // setValue() in syncScrolling() does not send this signal, so the model's own changes do not
  // echo back. sliderPosition() is already the new place here, while value() is still the old one.
  // The bar counts from the first scrolling row: with 2 fixed rows, position 3 asks for top row 5.
  connect(rowBar_, &QScrollBar::actionTriggered, this, [this](int) {
    if (topRow_) topRow_(fixedRows_ + rowBar_->sliderPosition());
  });
}

// The order matters: fitColumns() measures the fonts set by syncCells(), skips cells that
// syncSpans() merged across columns, and starts from the widths syncLayout() put back.
void GridWidget::sync(const ui::FlexGrid& grid) {
  syncLayout(grid);
  syncCells(grid);
  syncSpans(grid);
  fitColumns(grid);
  syncScrolling(grid);
}

void GridWidget::syncLayout(const ui::FlexGrid& grid) {
  if (rowCount() != grid.rows()) setRowCount(grid.rows());
  if (columnCount() != grid.cols()) setColumnCount(grid.cols());
  for (int c = 0; c < grid.cols(); ++c) {
    const int width = grid.colWidth(c) / kTwipsPerPixel;
    if (columnWidth(c) != width) setColumnWidth(c, width);
  }
  // Counts every row, also those hidden by scrolling, so the need for a row bar does not change
  // with the top row.
  contentHeight_ = 0;
  for (int r = 0; r < grid.rows(); ++r) {
    const int height = grid.rowHeight(r) / kTwipsPerPixel;
    contentHeight_ += height;
    if (rowHeight(r) != height) setRowHeight(r, height);
  }
  if (wordWrap() != grid.wordWrap()) setWordWrap(grid.wordWrap());
}

void GridWidget::syncCells(const ui::FlexGrid& grid) {
  for (int r = 0; r < grid.rows(); ++r)
    for (int c = 0; c < grid.cols(); ++c) syncCell(grid, r, c);
}

void GridWidget::syncCell(const ui::FlexGrid& grid, int row, int col) {
  QTableWidgetItem* it = item(row, col);
  if (!it) {
    it = new QTableWidgetItem;
    it->setFlags(Qt::ItemIsEnabled);
    setItem(row, col, it);
  }
  const QString text = toQString(grid.textMatrix(row, col));
  if (it->text() != text) it->setText(text);

  const ui::FlexGrid::CellFormat& f = grid.cellFormat(row, col);
  const int code = f.alignment >= 0 ? f.alignment : grid.colAlignment(col);
  const QVariant alignment = static_cast<int>(cellAlignment(code, text));
  if (it->data(Qt::TextAlignmentRole) != alignment) it->setData(Qt::TextAlignmentRole, alignment);

  // Built from the grid's font and not the item's, so that an earlier shrinking by fitColumns() is
  // undone before the next one.
  QFont font = toQFont(grid.font());
  if (f.bold) font.setBold(true);
  if (f.fontSize > 0) font.setPointSizeF(f.fontSize);
  if (it->font() != font) it->setFont(font);

  const bool fixed = row < grid.fixedRows() || col < grid.fixedCols();
  const QPalette system = QApplication::palette();
  // Left invalid, these clear the cell's colours. A model colour of 0 counts as not set.
  QVariant back, fore;
  if (f.backColor != 0)
    back = QBrush(toQColor(f.backColor));
  else if (fixed)
    back = QBrush(system.color(QPalette::Button));
  if (f.foreColor != 0)
    fore = QBrush(toQColor(f.foreColor));
  else if (fixed)
    fore = QBrush(system.color(QPalette::ButtonText));
  setBrush(*it, Qt::BackgroundRole, back);
  setBrush(*it, Qt::ForegroundRole, fore);
}

void GridWidget::syncSpans(const ui::FlexGrid& grid) {
  clearSpans();
  if (grid.mergeCells() == ui::FlexGrid::MergeMode::Never) return;
  const int rows = grid.rows(), cols = grid.cols();
  // Marks cells already inside a merged block, so that each block is asked for and spanned once,
  // from its first cell. Ranges must lie inside the grid, as they index this directly.
  std::vector<char> covered(static_cast<size_t>(rows) * static_cast<size_t>(cols), 0);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if (covered[static_cast<size_t>(r) * cols + c]) continue;
      const ui::FlexGrid::Range m = grid.mergedRange(r, c);
      for (int rr = m.top; rr <= m.bottom; ++rr)
        for (int cc = m.left; cc <= m.right; ++cc) covered[static_cast<size_t>(rr) * cols + cc] = 1;
      if (m.bottom > m.top || m.right > m.left)
        setSpan(m.top, m.left, m.bottom - m.top + 1, m.right - m.left + 1);
    }
  }
}

void GridWidget::syncScrolling(const ui::FlexGrid& grid) {
  fixedRows_ = grid.fixedRows();
  for (int r = fixedRows_; r < grid.rows(); ++r) {
    const bool hidden = r < grid.topRow();
    if (isRowHidden(r) != hidden) setRowHidden(r, hidden);
  }
  verticalScrollBar()->setValue(0);
  const QSignalBlocker block(rowBar_);
  // With 10 rows, 1 of them fixed, the range is 0 to 8, and position 8 makes row 9, the last, the
  // top row.
  rowBar_->setRange(0, std::max(0, grid.rows() - 1 - fixedRows_));
  rowBar_->setValue(grid.topRow() - fixedRows_);
  placeRowBar();
}

QFont smallerBy(QFont font, double points) {
  if (points > 0) font.setPointSizeF(font.pointSizeF() - points);
  return font;
}

// The widest text of each column on one line, with the cell's margins and grid line, at the
// cells' fonts made smaller by `points`.
std::vector<int> GridWidget::cellsWidths(double points) const {
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  std::vector<int> widths(static_cast<size_t>(columnCount()));
  for (int c = 0; c < columnCount(); ++c) {
    int widest = 0;
    for (int r = 0; r < rowCount(); ++r) {
      const QTableWidgetItem* it = item(r, c);
      // A text spanning several columns says nothing about the width of one.
      if (!it || it->text().isEmpty() || columnSpan(r, c) > 1) continue;
      widest = std::max(widest,
                        QFontMetrics(smallerBy(it->font(), points)).horizontalAdvance(it->text()));
    }
    widths[c] = widest == 0 ? 0 : widest + 2 * margin + (showGrid() ? 1 : 0);
  }
  return widths;
}

// Columns as wide as their cells need: the model's widths where the cells fit in them; else
// the columns with more room than their cells need give it to those that need more, then the
// grid widens towards its parent's edge, and only when that is not enough the cells' font is
// made smaller a step at a time.
void GridWidget::fitColumns(const ui::FlexGrid& grid) {
  const int cols = columnCount();
  const int ownWidth = grid.width() / kTwipsPerPixel;
  const int chrome =
      2 * frameWidth() +
      (rowBarNeeded() ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) : 0);
  // The gap kept on the right matches the one on the left, up to the margin: in a parent 400 wide,
  // a grid at x 10 may reach 400 - 10 - 8 = 382. It is never less than the model's own width,
  // which the clamp below relies on.
  const int widest =
      parentWidget()
          ? std::max(ownWidth, parentWidget()->width() - x() - std::min(x(), kEdgeMargin))
          : ownWidth;
  auto sum = [](const std::vector<int>& v) {
    int total = 0;
    for (int w : v) total += w;
    return total;
  };
  double smaller = 0;
  std::vector<int> need = cellsWidths(smaller);
  while (sum(need) + chrome > widest && smaller + kPointStep <= kMostSmaller + 1e-9)
    need = cellsWidths(smaller += kPointStep);
  if (smaller > 0)
    for (int r = 0; r < rowCount(); ++r)
      for (int c = 0; c < cols; ++c)
        if (QTableWidgetItem* it = item(r, c)) it->setFont(smallerBy(it->font(), smaller));

  std::vector<int> widths(static_cast<size_t>(cols));
  for (int c = 0; c < cols; ++c) widths[c] = std::max(columnWidth(c), need[c]);
  // What the columns have beyond their cells' need goes first, in proportion; then the grid
  // widens as far as its parent allows.
  const int spare = sum(widths) - sum(need);
  const int excess = sum(widths) + chrome - ownWidth;
  // Model widths 100 and 60 with needs 40 and 90 start as 100 and 90. In a grid of 160 without
  // chrome the excess is 30 and the spare 60, so the first column gives 60 * 30 / 60 = 30 and the
  // second nothing: 70 and 90. When the excess is larger than the spare, each column drops to its
  // need.
  for (int c = 0; c < cols && excess > 0 && spare > 0; ++c)
    widths[c] -= static_cast<int>(static_cast<long long>(widths[c] - need[c]) *
                                  std::min(excess, spare) / spare);
  const int room = std::clamp(sum(widths) + chrome, ownWidth, widest);
  if (width() != room) resize(room, height());
  for (int c = 0; c < cols; ++c)
    if (columnWidth(c) != widths[c]) setColumnWidth(c, widths[c]);
}

// The second condition is that the bar's range is not empty: a single scrolling row has nowhere to
// go.
bool GridWidget::rowBarNeeded() const {
  return contentHeight_ > height() - 2 * frameWidth() && rowCount() - 1 - fixedRows_ > 0;
}

void GridWidget::placeRowBar() {
  const int frame = frameWidth();
  const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const bool needed = rowBarNeeded();
  setViewportMargins(0, 0, needed ? extent : 0, 0);
  rowBar_->setVisible(needed);
  if (!needed) return;
  const int bottom = horizontalScrollBar()->isVisible() ? horizontalScrollBar()->height() : 0;
  rowBar_->setGeometry(width() - frame - extent, frame, extent, height() - 2 * frame - bottom);
  // A page is the number of rows in view, judged by the first row's height; the inner 1 avoids
  // dividing by a height of 0.
  rowBar_->setPageStep(std::max(1, viewport()->height() / std::max(1, rowHeight(0))));
}

bool GridWidget::viewportEvent(QEvent* event) {
  // Accepted and kept from the base class, so that neither the table nor a scrolling page around
  // it moves.
  if (event->type() == QEvent::Wheel) {
    event->accept();
    return true;
  }
  if (event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint pos = mouse->position().toPoint();
    // Both are -1 beyond the last row or column, where a click reports nothing.
    const int row = rowAt(pos.y()), col = columnAt(pos.x());
    if (mouse->button() == Qt::LeftButton && row >= 0 && col >= 0 && cellClick_)
      cellClick_(row, col);
  }
  return QTableWidget::viewportEvent(event);
}

void GridWidget::resizeEvent(QResizeEvent* event) {
  QTableWidget::resizeEvent(event);
  placeRowBar();
}

}  // namespace kv::app::qt
