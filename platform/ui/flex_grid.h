// The flexible grid: fixed and scrollable rows and columns of text cells with per-cell
// format, column moves, merging of equal neighbours, sorting of whole rows and scrolling by
// top row. Bad indices and values raise the platform's run-time errors (RuntimeError).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/control.h"

namespace kv::ui {

// The platform's cell alignment codes: horizontal position, then vertical.
namespace align {
constexpr int kLeftTop = 0;
constexpr int kLeftCenter = 1;
constexpr int kLeftBottom = 2;
constexpr int kCenterTop = 3;
constexpr int kCenterCenter = 4;
constexpr int kCenterBottom = 5;
constexpr int kRightTop = 6;
constexpr int kRightCenter = 7;
constexpr int kRightBottom = 8;
constexpr int kGeneral = 9;  // text to the left, numbers to the right
}  // namespace align

class FlexGrid : public Control {
 public:
  enum class MergeMode {
    Never = 0,
    Free = 1,
    RestrictRows = 2,
    RestrictColumns = 3,
    RestrictAll = 4
  };
  enum class SortMode {
    None = 0,
    GenericAscending = 1,
    GenericDescending = 2,
    NumericAscending = 3,
    NumericDescending = 4,
    StringNoCaseAscending = 5,
    StringNoCaseDescending = 6,
    StringAscending = 7,
    StringDescending = 8,
  };
  // Whether the current-cell properties (Text and the cell formats) write the current cell
  // only or every cell of the selection.
  enum class FillStyle { Single = 0, Repeat = 1 };

  struct CellFormat {
    int alignment = -1;   // -1: the column's alignment
    Color backColor = 0;  // 0: the grid's standard background
    Color foreColor = 0;  // 0: the grid's fore colour
    bool bold = false;
    double fontSize = 0;  // 0: the grid's font
    bool operator==(const CellFormat&) const = default;
  };
  struct Range {
    int top, left, bottom, right;
    bool operator==(const Range&) const = default;
  };

  static constexpr int kDefaultColWidth = 960;
  static constexpr int kDefaultRowHeight = 240;

  explicit FlexGrid(std::string name);

  // Size. Fixed counts never exceed the totals; lowering a total lowers its fixed count.
  int rows() const { return rows_; }
  void setRows(int n);
  int cols() const { return cols_; }
  void setCols(int n);
  int fixedRows() const { return fixedRows_; }
  void setFixedRows(int n);
  int fixedCols() const { return fixedCols_; }
  void setFixedCols(int n);

  const std::string& textMatrix(int row, int col) const;
  void setTextMatrix(int row, int col, std::string text);

  // Current cell and selection; the selection is the rectangle between (Row, Col) and
  // (RowSel, ColSel) in either order. Setting Row or Col collapses the selection to it.
  int row() const { return row_; }
  void setRow(int row);
  int col() const { return col_; }
  void setCol(int col);
  int rowSel() const { return rowSel_; }
  void setRowSel(int row);
  int colSel() const { return colSel_; }
  void setColSel(int col);

  // The current cell's properties. Setters write the selection when FillStyle is Repeat.
  // Alignment and font size read back the effective value (the column's alignment, the
  // grid's font size) where the cell has none of its own.
  std::string text() const;
  void setText(std::string text);
  int cellAlignment() const;
  void setCellAlignment(int alignment);
  Color cellBackColor() const;
  void setCellBackColor(Color c);
  Color cellForeColor() const;
  void setCellForeColor(Color c);
  bool cellFontBold() const;
  void setCellFontBold(bool bold);
  double cellFontSize() const;
  void setCellFontSize(double size);
  FillStyle fillStyle() const { return fillStyle_; }
  void setFillStyle(FillStyle style);

  // For renderers and tests: a cell's own format, without moving the current cell.
  const CellFormat& cellFormat(int row, int col) const;

  int colWidth(int col) const;
  void setColWidth(int col, int twips);
  int rowHeight(int row) const;
  void setRowHeight(int row, int twips);
  int colAlignment(int col) const;  // default align::kGeneral
  void setColAlignment(int col, int alignment);
  // Moves the whole column (texts, cell formats, width, alignment, merge switch); the
  // columns between shift by one. The current cell keeps its indices.
  void setColPosition(int col, int newPosition);

  MergeMode mergeCells() const { return mergeMode_; }
  void setMergeCells(MergeMode mode);
  bool mergeCol(int col) const;
  void setMergeCol(int col, bool merge);
  bool mergeRow(int row) const;
  void setMergeRow(int row, bool merge);
  // The merged block that holds the cell: a run down one column or along one row.
  Range mergedRange(int row, int col) const;

  // Sorts whole rows now: Row to RowSel when they differ, else every non-fixed row, keyed
  // by the columns Col to ColSel from left to right. Stable; Row and Col stay.
  void setSort(SortMode mode);

  // While false the grid sends no notifications; turning it back on sends one Layout.
  bool redraw() const { return redraw_; }
  void setRedraw(bool on);
  bool wordWrap() const { return wordWrap_; }
  void setWordWrap(bool on);

  // The first scrollable row shown; clamped to [FixedRows, Rows - 1].
  int topRow() const { return topRow_; }
  void setTopRow(int row);
  // Whether any part of the row (column) lies inside the control; fixed ones always do.
  bool rowIsVisible(int row) const;
  bool colIsVisible(int col) const;

  // The cell of the last user click.
  int mouseRow() const { return mouseRow_; }
  int mouseCol() const { return mouseCol_; }

  void clear();  // every cell's text and format
  // Inserts a row (at the end when index is -1) whose cells take the tab-separated texts
  // from the left; texts beyond the last column are dropped.
  void addItem(const std::string& tabSeparated, int index = -1);
  void removeItem(int index);

  // A user's click on a cell; ends quietly (false) when the grid cannot be reached. A
  // non-fixed cell becomes the current cell; Click is raised in every case.
  bool userClickCell(int row, int col);

 private:
  struct Cell {
    std::string text;
    CellFormat format;
  };
  struct ColumnInfo {
    int width = kDefaultColWidth;
    int alignment = align::kGeneral;
    bool merge = false;
  };
  struct RowInfo {
    int height = kDefaultRowHeight;
    bool merge = false;
  };

  void checkRow(int row) const;
  void checkCol(int col) const;
  void checkCurrentCell() const;
  const Cell& cell(int row, int col) const { return cells_[row][col]; }
  Cell& cell(int row, int col) { return cells_[row][col]; }
  Range selection() const;
  // Applies `change` to the current cell or the selection; notifies when any cell changed.
  template <class Change>
  void changeCells(Change change);
  template <class T>
  void setFormat(T CellFormat::*field, T value);
  void clampPositions();
  void changed(Prop p);

  bool mergesDown(int row, int col) const;
  bool pairMergesDown(int row, int col) const;
  bool inVerticalBlock(int row, int col) const;
  bool mergesRight(int row, int col) const;
  bool pairMergesRight(int row, int col) const;

  int rows_ = 2, cols_ = 2;
  int fixedRows_ = 1, fixedCols_ = 1;
  std::vector<std::vector<Cell>> cells_;  // [row][col]
  std::vector<RowInfo> rowInfo_;
  std::vector<ColumnInfo> colInfo_;
  int row_ = 1, col_ = 1, rowSel_ = 1, colSel_ = 1;
  int topRow_ = 1;
  int mouseRow_ = 0, mouseCol_ = 0;
  FillStyle fillStyle_ = FillStyle::Single;
  MergeMode mergeMode_ = MergeMode::Never;
  bool redraw_ = true;
  bool wordWrap_ = false;
};

}  // namespace kv::ui
