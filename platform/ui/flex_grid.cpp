/*
 * Keeps a table of text cells together with one record per row and per column, and carries out
 * selection, formatting, merging, sorting and scrolling on it. The cell table, both record lists
 * and the stored counts must change together, after which the current cell, selection and top row
 * are brought back into range. Methods that alter what is drawn report through changed(), which is
 * silent while redraw is off. Merged blocks are not stored: they are worked out on request from
 * texts, merge switches and the merge mode.
 */
#include "platform/ui/flex_grid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <string_view>
#include <system_error>

namespace kv::ui {
namespace {

[[noreturn]] void invalidProperty() {
  throw RuntimeError(err::kInvalidPropertyValue, "Invalid property value");
}

// The lower bound is 0, so the -1 that marks a cell without its own alignment cannot be passed in
// through the setters.
bool validAlignment(int a) { return a >= align::kLeftTop && a <= align::kGeneral; }

bool mergesVertically(FlexGrid::MergeMode m) {
  using M = FlexGrid::MergeMode;
  return m == M::Free || m == M::RestrictColumns || m == M::RestrictAll;
}
bool restrictsColumns(FlexGrid::MergeMode m) {
  using M = FlexGrid::MergeMode;
  return m == M::RestrictColumns || m == M::RestrictAll;
}
bool mergesHorizontally(FlexGrid::MergeMode m) {
  using M = FlexGrid::MergeMode;
  return m == M::Free || m == M::RestrictRows || m == M::RestrictAll;
}
bool restrictsRows(FlexGrid::MergeMode m) {
  using M = FlexGrid::MergeMode;
  return m == M::RestrictRows || m == M::RestrictAll;
}

// ---- Sort keys ----

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// `end` is the index just past the number, leading blanks included. A number has at least one
// digit, so 0 is free to mean none.
struct Scanned {
  size_t end = 0;  // 0: no number at the start
  double value = 0;
};

// The number at the start of `s`: blanks, sign, digits with an optional decimal point,
// and an exponent when digits follow it.
Scanned scanNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  bool negative = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // The sign is left out of the parsed range because from_chars does not accept a leading plus; it
  // is applied again on return.
  const size_t start = i;
  // Counts digits on both sides of the point, so ".5" and "5." are numbers while "-" and "." are
  // not.
  size_t digits = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) ++digits;
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && isDigit(s[i]); ++i) ++digits;
  if (digits == 0) return {};
  bool tinyExponent = false;
  // The exponent is taken only when complete: "1e5" is read whole, but "1e+" ends after the 1 and
  // leaves "e+" as trailing text.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    bool negativeExponent = j < s.size() && s[j] == '-';
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t k = j;
    while (k < s.size() && isDigit(s[k])) ++k;
    if (k > j) {
      i = k;
      tinyExponent = negativeExponent;
    }
  }
  // from_chars rather than strtod: the host may run under a locale with a decimal comma.
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data() + start, s.data() + i, value);
  // from_chars leaves `value` untouched when the result is out of range, so it is set here:
  // "1e999" becomes infinity and "1e-999" becomes 0.
  if (ec == std::errc::result_out_of_range) value = tinyExponent ? 0.0 : HUGE_VAL;
  return {i, negative ? -value : value};
}

// The whole text must be a number, with blanks allowed around it: " 12 " passes, "12 kg" does not,
// although scanNumber reads 12 from both.
bool isNumber(std::string_view s) {
  Scanned n = scanNumber(s);
  if (n.end == 0) return false;
  return std::all_of(s.begin() + n.end, s.end(), isBlank);
}

template <class T>
int threeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Cuts the result to -1, 0 or 1, because compare() promises only the sign and setSort multiplies
// the result by a direction.
int compareBytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareNoCase(std::string_view a, std::string_view b) {
  // Folds only A to Z, so the order does not depend on the locale; bytes of other characters
  // compare as they are.
  auto lower = [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
  };
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (int c = threeWay(lower(a[i]), lower(b[i]))) return c;
  // When one text is the start of the other, the shorter comes first.
  return threeWay(a.size(), b.size());
}

// Generic order: empty texts, then numbers by value, then other texts ignoring case.
int compareGeneric(std::string_view a, std::string_view b) {
  // Only a text of length zero ranks as empty; one made of blanks ranks with the other texts. "9"
  // comes before "10", and both before "1a".
  auto rank = [](std::string_view s) { return s.empty() ? 0 : isNumber(s) ? 1 : 2; };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return threeWay(ra, rb);
  if (ra == 1) return threeWay(scanNumber(a).value, scanNumber(b).value);
  if (int c = compareNoCase(a, b)) return c;
  // Texts that differ only in case still get a fixed order: "ABC" goes before "abc".
  return compareBytes(a, b);
}

// Compares two texts in the ascending order of the mode's kind.
int compareAscending(FlexGrid::SortMode mode, std::string_view a, std::string_view b) {
  using S = FlexGrid::SortMode;
  switch (mode) {
    case S::GenericAscending:
    case S::GenericDescending:
      return compareGeneric(a, b);
    case S::NumericAscending:
    case S::NumericDescending:
      // A text that does not start with a number counts as 0 and ties with "0"; "12 kg" counts as
      // 12.
      return threeWay(scanNumber(a).value, scanNumber(b).value);
    case S::StringNoCaseAscending:
    case S::StringNoCaseDescending:
      return compareNoCase(a, b);
    case S::StringAscending:
    case S::StringDescending:
      return compareBytes(a, b);
    case S::None:
      break;
  }
  return 0;
}

bool isDescending(FlexGrid::SortMode mode) {
  using S = FlexGrid::SortMode;
  return mode == S::GenericDescending || mode == S::NumericDescending ||
         mode == S::StringNoCaseDescending || mode == S::StringDescending;
}

// Rotates only the stretch between the two positions. With a, b, c, d, moving 0 to 2 gives b, c,
// a, d, and moving 2 to 0 gives c, a, b, d. Both indices must be valid.
template <class T>
void moveElement(std::vector<T>& v, int from, int to) {
  if (from < to)
    std::rotate(v.begin() + from, v.begin() + from + 1, v.begin() + to + 1);
  else
    std::rotate(v.begin() + to, v.begin() + from, v.begin() + from + 1);
}

}  // namespace

// The table is sized from the counts' default initializers, which works because the class declares
// rows_ and cols_ before the vectors. Moving those declarations below would read them
// uninitialised.
FlexGrid::FlexGrid(std::string name)
    : Control(Kind::FlexGrid, std::move(name)),
      cells_(rows_, std::vector<Cell>(cols_)),
      rowInfo_(rows_),
      colInfo_(cols_) {
  setBackColor(color::kWindowBackground);  // a grid's cells are white, not button face
}

// ---- Checks and notifications ----

void FlexGrid::checkRow(int row) const {
  if (row < 0 || row >= rows_) throw RuntimeError(err::kInvalidRowValue, "Invalid Row value");
}

void FlexGrid::checkCol(int col) const {
  if (col < 0 || col >= cols_) throw RuntimeError(err::kInvalidColValue, "Invalid Col value");
}

// The current cell is missing only when the grid has no rows or no columns.
void FlexGrid::checkCurrentCell() const {
  checkRow(row_);
  checkCol(col_);
}

// Changes made while redraw is off are not remembered one by one; setRedraw covers them with a
// single Layout.
void FlexGrid::changed(Prop p) {
  if (redraw_) notify(p);
}

// ---- Size ----

void FlexGrid::clampPositions() {
  // An empty grid yields index 0, which checkCurrentCell then rejects because no such cell exists.
  auto clampIndex = [](int v, int count) { return std::clamp(v, 0, std::max(0, count - 1)); };
  row_ = clampIndex(row_, rows_);
  rowSel_ = clampIndex(rowSel_, rows_);
  col_ = clampIndex(col_, cols_);
  colSel_ = clampIndex(colSel_, cols_);
  // The upper bound is raised to fixedRows_ because std::clamp needs ordered bounds. With 3 rows,
  // all fixed, the top row becomes 3, one past the last row.
  topRow_ = std::clamp(topRow_, fixedRows_, std::max(fixedRows_, rows_ - 1));
}

void FlexGrid::setRows(int n) {
  if (n < 0) invalidProperty();
  if (n == rows_) return;
  cells_.resize(n, std::vector<Cell>(cols_));
  rowInfo_.resize(n);
  rows_ = n;
  // Must come before clampPositions, which uses the fixed count as the lower bound of the top row.
  fixedRows_ = std::min(fixedRows_, n);
  clampPositions();
  changed(Prop::Layout);
}

void FlexGrid::setCols(int n) {
  if (n < 0) invalidProperty();
  if (n == cols_) return;
  // Each row holds its own vector of cells, so every one is resized. With no rows there is nothing
  // to do here; setRows later builds rows from cols_.
  for (auto& r : cells_) r.resize(n);
  colInfo_.resize(n);
  cols_ = n;
  fixedCols_ = std::min(fixedCols_, n);
  clampPositions();
  changed(Prop::Layout);
}

void FlexGrid::setFixedRows(int n) {
  if (n < 0 || n > rows_) invalidProperty();
  if (n == fixedRows_) return;
  fixedRows_ = n;
  // Raising the fixed count can overtake the top row, which must not lie among the fixed rows.
  clampPositions();
  changed(Prop::Layout);
}

void FlexGrid::setFixedCols(int n) {
  if (n < 0 || n > cols_) invalidProperty();
  if (n == fixedCols_) return;
  // No clamping is needed: the grid keeps no first scrollable column, and the current cell may lie
  // in a fixed one.
  fixedCols_ = n;
  changed(Prop::Layout);
}

// ---- Texts ----

const std::string& FlexGrid::textMatrix(int row, int col) const {
  checkRow(row);
  checkCol(col);
  return cell(row, col).text;
}

void FlexGrid::setTextMatrix(int row, int col, std::string text) {
  checkRow(row);
  checkCol(col);
  if (cell(row, col).text == text) return;
  cell(row, col).text = std::move(text);
  changed(Prop::Cells);
}

// ---- Current cell and selection ----

void FlexGrid::setRow(int row) {
  checkRow(row);
  // Since this collapses the selection, a caller selecting rows 1 to 3 must set Row first and
  // RowSel after it. Moving the current cell or the selection sends no notification.
  row_ = rowSel_ = row;
}

void FlexGrid::setCol(int col) {
  checkCol(col);
  col_ = colSel_ = col;
}

void FlexGrid::setRowSel(int row) {
  checkRow(row);
  rowSel_ = row;
}

void FlexGrid::setColSel(int col) {
  checkCol(col);
  colSel_ = col;
}

// Puts the corners in order: Row 3 with RowSel 1 gives top 1 and bottom 3.
FlexGrid::Range FlexGrid::selection() const {
  return {std::min(row_, rowSel_), std::min(col_, colSel_), std::max(row_, rowSel_),
          std::max(col_, colSel_)};
}

template <class Change>
void FlexGrid::changeCells(Change change) {
  checkCurrentCell();
  Range r = fillStyle_ == FillStyle::Repeat ? selection() : Range{row_, col_, row_, col_};
  // `change` stands to the left of the || below so that it runs for each cell; the other way
  // round, the first changed cell would stop the rest from being written.
  bool any = false;
  for (int i = r.top; i <= r.bottom; ++i)
    for (int j = r.left; j <= r.right; ++j) any = change(cell(i, j)) || any;
  if (any) changed(Prop::Cells);
}

std::string FlexGrid::text() const {
  checkCurrentCell();
  return cell(row_, col_).text;
}

void FlexGrid::setText(std::string text) {
  changeCells([&](Cell& c) {
    if (c.text == text) return false;
    // Copied, not moved, because the same text may go into several cells.
    c.text = text;
    return true;
  });
}

template <class T>
void FlexGrid::setFormat(T CellFormat::*field, T value) {
  // The member pointer picks the format field, so the format setters share one path and notify
  // only when some cell differed.
  changeCells([&](Cell& c) {
    if (c.format.*field == value) return false;
    c.format.*field = value;
    return true;
  });
}

int FlexGrid::cellAlignment() const {
  checkCurrentCell();
  int a = cell(row_, col_).format.alignment;
  return a < 0 ? colInfo_[col_].alignment : a;
}

void FlexGrid::setCellAlignment(int alignment) {
  if (!validAlignment(alignment)) invalidProperty();
  setFormat(&CellFormat::alignment, alignment);
}

// Returns the stored value, so 0 comes back for a cell without its own colour; nothing is resolved
// to the grid's colour.
Color FlexGrid::cellBackColor() const {
  checkCurrentCell();
  return cell(row_, col_).format.backColor;
}

void FlexGrid::setCellBackColor(Color c) { setFormat(&CellFormat::backColor, c); }

Color FlexGrid::cellForeColor() const {
  checkCurrentCell();
  return cell(row_, col_).format.foreColor;
}

void FlexGrid::setCellForeColor(Color c) { setFormat(&CellFormat::foreColor, c); }

bool FlexGrid::cellFontBold() const {
  checkCurrentCell();
  return cell(row_, col_).format.bold;
}

void FlexGrid::setCellFontBold(bool bold) { setFormat(&CellFormat::bold, bold); }

double FlexGrid::cellFontSize() const {
  checkCurrentCell();
  double size = cell(row_, col_).format.fontSize;
  return size > 0 ? size : fontSize();
}

void FlexGrid::setCellFontSize(double size) {
  // Written as a negation so that NaN is refused along with zero and negative sizes. Zero stays
  // reserved for the grid's own font size.
  if (!(size > 0)) invalidProperty();
  setFormat(&CellFormat::fontSize, size);
}

void FlexGrid::setFillStyle(FillStyle style) {
  // An enum class variable can hold other numbers after a cast, so the value is checked.
  if (style != FillStyle::Single && style != FillStyle::Repeat) invalidProperty();
  fillStyle_ = style;
}

const FlexGrid::CellFormat& FlexGrid::cellFormat(int row, int col) const {
  checkRow(row);
  checkCol(col);
  return cell(row, col).format;
}

// ---- Columns and rows ----

int FlexGrid::colWidth(int col) const {
  checkCol(col);
  return colInfo_[col].width;
}

void FlexGrid::setColWidth(int col, int twips) {
  checkCol(col);
  if (twips < 0) invalidProperty();
  if (colInfo_[col].width == twips) return;
  colInfo_[col].width = twips;
  changed(Prop::Layout);
}

int FlexGrid::rowHeight(int row) const {
  checkRow(row);
  return rowInfo_[row].height;
}

void FlexGrid::setRowHeight(int row, int twips) {
  checkRow(row);
  if (twips < 0) invalidProperty();
  if (rowInfo_[row].height == twips) return;
  rowInfo_[row].height = twips;
  changed(Prop::Layout);
}

int FlexGrid::colAlignment(int col) const {
  checkCol(col);
  return colInfo_[col].alignment;
}

void FlexGrid::setColAlignment(int col, int alignment) {
  checkCol(col);
  if (!validAlignment(alignment)) invalidProperty();
  if (colInfo_[col].alignment == alignment) return;
  colInfo_[col].alignment = alignment;
  changed(Prop::Cells);
}

void FlexGrid::setColPosition(int col, int newPosition) {
  checkCol(col);
  checkCol(newPosition);
  if (col == newPosition) return;
  // Cells and column record move by the same step, which keeps width, alignment and merge switch
  // with their texts. The fixed count stays, so a column moved in front of that boundary becomes
  // fixed.
  for (auto& r : cells_) moveElement(r, col, newPosition);
  moveElement(colInfo_, col, newPosition);
  changed(Prop::Layout);
}

// ---- Merging ----

void FlexGrid::setMergeCells(MergeMode mode) {
  if (mode < MergeMode::Never || mode > MergeMode::RestrictAll) invalidProperty();
  if (mode == mergeMode_) return;
  mergeMode_ = mode;
  changed(Prop::Layout);
}

bool FlexGrid::mergeCol(int col) const {
  checkCol(col);
  return colInfo_[col].merge;
}

void FlexGrid::setMergeCol(int col, bool merge) {
  checkCol(col);
  if (colInfo_[col].merge == merge) return;
  colInfo_[col].merge = merge;
  changed(Prop::Layout);
}

bool FlexGrid::mergeRow(int row) const {
  checkRow(row);
  return rowInfo_[row].merge;
}

void FlexGrid::setMergeRow(int row, bool merge) {
  checkRow(row);
  if (rowInfo_[row].merge == merge) return;
  rowInfo_[row].merge = merge;
  changed(Prop::Layout);
}

// The cell and the one below could merge, ignoring the columns to the left.
bool FlexGrid::pairMergesDown(int row, int col) const {
  int below = row + 1;
  // The boundary test keeps blocks from crossing between fixed and scrollable rows: with one fixed
  // row, row 0 does not merge with row 1. Two empty texts count as equal and can merge.
  return below < rows_ && below != fixedRows_ && colInfo_[col].merge &&
         cell(row, col).text == cell(below, col).text;
}

// Restricted: every cell to the left merges with the one below it as well.
bool FlexGrid::mergesDown(int row, int col) const {
  if (!mergesVertically(mergeMode_)) return false;
  // In restricted modes the check runs back to column 0, so cell (1, 2) joins (2, 2) only if
  // columns 0 and 1 also merge from row 1 to row 2, each with its switch on.
  int first = restrictsColumns(mergeMode_) ? 0 : col;
  for (int c = col; c >= first; --c)
    if (!pairMergesDown(row, c)) return false;
  return true;
}

// A cell belongs to a vertical block if it joins the cell below, or if the cell above joins it.
bool FlexGrid::inVerticalBlock(int row, int col) const {
  return mergesDown(row, col) || (row > 0 && mergesDown(row - 1, col));
}

// Vertical merging takes precedence: cells merged with a neighbour above or below do not
// merge sideways.
bool FlexGrid::pairMergesRight(int row, int col) const {
  int next = col + 1;
  return next < cols_ && next != fixedCols_ && rowInfo_[row].merge &&
         cell(row, col).text == cell(row, next).text && !inVerticalBlock(row, col) &&
         !inVerticalBlock(row, next);
}

bool FlexGrid::mergesRight(int row, int col) const {
  if (!mergesHorizontally(mergeMode_)) return false;
  // The sideways counterpart: restricted modes require every row above, fixed rows included, to
  // merge across the same two columns.
  int first = restrictsRows(mergeMode_) ? 0 : row;
  for (int r = row; r >= first; --r)
    if (!pairMergesRight(r, col)) return false;
  return true;
}

FlexGrid::Range FlexGrid::mergedRange(int row, int col) const {
  checkRow(row);
  checkCol(col);
  // Extends the block one pair at a time in both directions. If rows 1 to 3 of a merging column
  // hold the same text, asking for row 2 gives 1 to 3. The downward loop ends at the last row
  // because pairMergesDown refuses a missing neighbour.
  if (inVerticalBlock(row, col)) {
    int top = row, bottom = row;
    while (top > 0 && mergesDown(top - 1, col)) --top;
    while (mergesDown(bottom, col)) ++bottom;
    return {top, col, bottom, col};
  }
  // A cell that merges with nothing comes back as a range of one cell.
  int left = col, right = col;
  while (left > 0 && mergesRight(row, left - 1)) --left;
  while (mergesRight(row, right)) ++right;
  return {row, left, row, right};
}

// ---- Sorting ----

void FlexGrid::setSort(SortMode mode) {
  if (mode < SortMode::None || mode > SortMode::StringDescending) invalidProperty();
  if (mode == SortMode::None || rows_ == 0 || cols_ == 0) return;
  // The default range skips fixed rows, but an explicit one is taken as given and may include
  // them.
  const int first = row_ != rowSel_ ? std::min(row_, rowSel_) : fixedRows_;
  const int last = row_ != rowSel_ ? std::max(row_, rowSel_) : rows_ - 1;
  // Covers a single row as well as a grid whose rows are all fixed, where `last` lies before
  // `first`; the size computed below would otherwise be zero.
  if (last <= first) return;
  const int keyFirst = std::min(col_, colSel_), keyLast = std::max(col_, colSel_);
  const int direction = isDescending(mode) ? -1 : 1;

  // Row numbers are sorted rather than rows, so the comparison can keep reading cells_ while the
  // order is being built.
  std::vector<int> order(last - first + 1);
  std::iota(order.begin(), order.end(), first);
  // The first key column that differs decides. Descending order flips the sign instead of
  // reversing the result, so equal rows keep their earlier order both ways.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    for (int c = keyFirst; c <= keyLast; ++c)
      if (int cmp = compareAscending(mode, cell(a, c).text, cell(b, c).text))
        return cmp * direction < 0;
    return false;
  });

  // All rows are taken out before any is put back, since writing straight into place would
  // overwrite rows not yet moved. `order` holds each row of the range once, so every emptied slot
  // is filled again.
  std::vector<std::vector<Cell>> sortedCells;
  std::vector<int> sortedHeights;
  for (int r : order) {
    sortedCells.push_back(std::move(cells_[r]));
    sortedHeights.push_back(rowInfo_[r].height);
  }
  bool heightsMoved = false;
  for (size_t i = 0; i < order.size(); ++i) {
    int r = first + static_cast<int>(i);
    cells_[r] = std::move(sortedCells[i]);
    heightsMoved = heightsMoved || rowInfo_[r].height != sortedHeights[i];
    // Only the height travels with the row; the merge switch stays with the row index.
    rowInfo_[r].height = sortedHeights[i];
  }
  changed(Prop::Cells);
  // Layout is sent in addition to Cells only if some position now has a different height.
  if (heightsMoved) changed(Prop::Layout);
}

// ---- Drawing and scrolling ----

void FlexGrid::setRedraw(bool on) {
  if (on == redraw_) return;
  redraw_ = on;
  // Sent even if nothing changed in the meantime, because no record of skipped notifications is
  // kept.
  if (on) notify(Prop::Layout);
}

void FlexGrid::setWordWrap(bool on) {
  if (on == wordWrap_) return;
  wordWrap_ = on;
  changed(Prop::Layout);
}

void FlexGrid::setTopRow(int row) {
  // An out-of-range row is pulled into range instead of raising an error, with the same bounds as
  // in clampPositions.
  row = std::clamp(row, fixedRows_, std::max(fixedRows_, rows_ - 1));
  if (row == topRow_) return;
  topRow_ = row;
  changed(Prop::Layout);
}

bool FlexGrid::rowIsVisible(int row) const {
  checkRow(row);
  if (row < fixedRows_) return true;
  if (row < topRow_) return false;
  // Summed in a wider type so that many tall rows do not overflow an int.
  long long edge = 0;
  for (int r = 0; r < fixedRows_; ++r) edge += rowInfo_[r].height;
  // Rows between the fixed ones and the top row are scrolled away and take no space. With heights
  // of 240, one fixed row and top row 1, row 3 starts at 720 and is visible only if the grid is
  // taller than that.
  for (int r = topRow_; r < row; ++r) edge += rowInfo_[r].height;
  return edge < height();
}

bool FlexGrid::colIsVisible(int col) const {
  checkCol(col);
  if (col < fixedCols_) return true;
  long long edge = 0;
  // Adds up from column 0 because columns do not scroll here.
  for (int c = 0; c < col; ++c) edge += colInfo_[c].width;
  return edge < width();
}

// ---- Contents ----

void FlexGrid::clear() {
  // Fixed cells are cleared too; sizes, widths, heights, merge switches and the current cell stay.
  for (auto& r : cells_) std::fill(r.begin(), r.end(), Cell{});
  changed(Prop::Cells);
}

void FlexGrid::addItem(const std::string& tabSeparated, int index) {
  if (index == -1) index = rows_;
  if (index < 0 || index > rows_) throw RuntimeError(err::kInvalidRowValue, "Invalid Row value");
  std::vector<Cell> cells(cols_);
  size_t start = 0;
  // With three columns, "a\tb" fills two cells and leaves the third empty. Allowing `start` to
  // equal the length makes a trailing tab end in an empty text instead of a read past the end.
  for (int c = 0; c < cols_ && start <= tabSeparated.size(); ++c) {
    size_t tab = std::min(tabSeparated.find('\t', start), tabSeparated.size());
    cells[c].text = tabSeparated.substr(start, tab - start);
    start = tab + 1;
  }
  // Stored positions are not shifted, so after an insertion above it the current cell index points
  // to a different row of texts. A longer grid cannot put them out of range, so no clamping
  // follows.
  cells_.insert(cells_.begin() + index, std::move(cells));
  rowInfo_.insert(rowInfo_.begin() + index, RowInfo{});
  ++rows_;
  changed(Prop::Layout);
}

void FlexGrid::removeItem(int index) {
  checkRow(index);
  cells_.erase(cells_.begin() + index);
  rowInfo_.erase(rowInfo_.begin() + index);
  --rows_;
  // Lowered before clampPositions, as in setRows, because removing a row can leave fewer rows than
  // the fixed count.
  fixedRows_ = std::min(fixedRows_, rows_);
  clampPositions();
  changed(Prop::Layout);
}

// ---- User actions ----

bool FlexGrid::userClickCell(int row, int col) {
  // Tested before the indices, so a bad index raises an error only on a grid that can be reached.
  if (!reachable()) return false;
  checkRow(row);
  checkCol(col);
  // Recorded for fixed cells as well, and before Click is raised, so a handler can tell which
  // heading was clicked although the current cell did not move.
  mouseRow_ = row;
  mouseCol_ = col;
  if (row >= fixedRows_ && col >= fixedCols_) {
    row_ = rowSel_ = row;
    col_ = colSel_ = col;
  }
  return guarded([this] { Click(); }, "Click");
}

}  // namespace kv::ui
