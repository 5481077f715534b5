/*
 * Drives FlexGrid through its public calls and checks cell contents, positions, errors and
 * notifications afterwards. The parameterised suites share one pattern: a case struct names the
 * settings and the expected outcome, the test body builds a fresh grid, applies the settings in a
 * fixed order and compares. Many tests fill the grid through load, while the notification and
 * scrolling fixtures hold a grid member prepared before the test body runs. Order matters when a
 * selection is set up: Row and Col come before RowSel and ColSel, because setting the former
 * collapses the latter.
 */
#include "platform/ui/flex_grid.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kv::ui {

// Lets failures print merged ranges and current cells readably.
std::ostream& operator<<(std::ostream& os, const FlexGrid::Range& r) {
  // Prints in the same order as the brace lists in the case tables, so a failure can be compared
  // with its table entry directly. The operator sits in kv::ui, outside the unnamed namespace,
  // where argument-dependent lookup from googletest finds it.
  return os << "{" << r.top << "," << r.left << "," << r.bottom << "," << r.right << "}";
}

namespace {

using Texts = std::vector<std::vector<std::string>>;
using Mode = FlexGrid::MergeMode;
using Sort = FlexGrid::SortMode;

// Sizes the grid to the texts (all rows, fixed ones included) and fills it.
void load(FlexGrid& g, const Texts& texts, int fixedRows, int fixedCols) {
  // Sizes come before the fixed counts because a fixed count above the size is rejected. The
  // column count is taken from the first row, so texts must not be empty and no later row may be
  // shorter, as texts[r][c] is not bounds-checked.
  g.setRows(static_cast<int>(texts.size()));
  g.setCols(static_cast<int>(texts.front().size()));
  g.setFixedRows(fixedRows);
  g.setFixedCols(fixedCols);
  for (int r = 0; r < g.rows(); ++r)
    for (int c = 0; c < g.cols(); ++c) g.setTextMatrix(r, c, texts[r][c]);
}

// Failures of parameterised tests name the case instead of dumping its bytes.
template <class Case>
void printCase(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Googletest makes this string part of the test name, so names in the parameterised tables must be
// unique within their suite and use no spaces or punctuation.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Turns a raised RuntimeError into its number so that a table can compare it; 0 means the action
// finished without raising. Exceptions of other types pass through and fail the test.
int32_t errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RuntimeError& e) {
    return e.number();
  }
  return 0;
}

// ---- Size ----

TEST(FlexGridSize, GrowingKeepsCellsAndAddsDefaultOnes) {
  FlexGrid g("grd");
  // A new grid is 2 by 2 with one fixed row and one fixed column, which makes (1, 1) its first
  // non-fixed cell and the current one. Later tests rely on these defaults without setting them.
  EXPECT_EQ(g.rows(), 2);
  EXPECT_EQ(g.cols(), 2);
  EXPECT_EQ(g.fixedRows(), 1);
  EXPECT_EQ(g.fixedCols(), 1);
  EXPECT_EQ(g.row(), 1);
  EXPECT_EQ(g.col(), 1);
  EXPECT_EQ(g.topRow(), 1);

  g.setTextMatrix(1, 1, "keep");
  g.setColWidth(1, 2000);
  // Going from 2 by 2 to 4 by 3 makes (3, 2) a cell that is new in both directions, so it checks
  // defaults for added rows and added columns at once.
  g.setRows(4);
  g.setCols(3);
  EXPECT_EQ(g.textMatrix(1, 1), "keep");
  EXPECT_EQ(g.colWidth(1), 2000);
  EXPECT_EQ(g.textMatrix(3, 2), "");
  EXPECT_EQ(g.colWidth(2), FlexGrid::kDefaultColWidth);
  EXPECT_EQ(g.rowHeight(3), FlexGrid::kDefaultRowHeight);
  EXPECT_EQ(g.colAlignment(2), align::kGeneral);
  EXPECT_EQ(g.cellFormat(3, 2), FlexGrid::CellFormat{});
}

TEST(FlexGridSize, ShrinkingClampsPositionsAndFixedCounts) {
  FlexGrid g("grd");
  g.setRows(6);
  g.setCols(5);
  g.setFixedRows(2);
  g.setFixedCols(2);
  g.setTextMatrix(5, 4, "dropped");
  // Each current index is set before its selection end. In the other order, setRow(5) would
  // overwrite the RowSel of 4.
  g.setRow(5);
  g.setRowSel(4);
  g.setCol(4);
  g.setColSel(3);
  g.setTopRow(5);

  // With three rows and columns the last index is 2, so Row 5, RowSel 4, Col 4, ColSel 3 and
  // TopRow 5 all clamp to 2. The two fixed rows still fit and stay.
  g.setRows(3);
  g.setCols(3);
  EXPECT_EQ(g.row(), 2);
  EXPECT_EQ(g.rowSel(), 2);
  EXPECT_EQ(g.col(), 2);
  EXPECT_EQ(g.colSel(), 2);
  EXPECT_EQ(g.topRow(), 2);
  EXPECT_EQ(g.fixedRows(), 2);

  // One row can hold at most one fixed row, so the count drops from 2 to 1 and Row falls to 0.
  // Without columns no fixed column can remain.
  g.setRows(1);
  g.setCols(0);
  EXPECT_EQ(g.fixedRows(), 1);
  EXPECT_EQ(g.fixedCols(), 0);
  EXPECT_EQ(g.row(), 0);

  // Growing back to the first size would expose texts that were merely hidden by the shrink
  // instead of discarded.
  g.setRows(6);
  g.setCols(5);
  EXPECT_EQ(g.textMatrix(5, 4), "") << "cells cut off must not come back";
}

TEST(FlexGridErrors, BadIndicesAndValuesRaiseThePlatformErrors) {
  // These names appear in failure messages and not in test names, so they may contain spaces.
  struct Case {
    const char* name;
    std::function<void(FlexGrid&)> action;
    int32_t number;
  };
  // The actions run on a default 2 by 2 grid, so 0 and 1 are the valid indices and 2 is the first
  // one past the end. An index out of range raises the row or column error, while a bad size,
  // width, height, alignment or font size raises the property value error.
  const Case cases[] = {
      {"text of a row past the end", [](FlexGrid& g) { g.textMatrix(2, 0); },
       err::kInvalidRowValue},
      {"text of a negative column", [](FlexGrid& g) { g.setTextMatrix(0, -1, "x"); },
       err::kInvalidColValue},
      {"Row past the end", [](FlexGrid& g) { g.setRow(2); }, err::kInvalidRowValue},
      {"RowSel negative", [](FlexGrid& g) { g.setRowSel(-1); }, err::kInvalidRowValue},
      {"ColSel past the end", [](FlexGrid& g) { g.setColSel(2); }, err::kInvalidColValue},
      {"negative Rows", [](FlexGrid& g) { g.setRows(-1); }, err::kInvalidPropertyValue},
      {"negative Cols", [](FlexGrid& g) { g.setCols(-1); }, err::kInvalidPropertyValue},
      {"FixedRows above Rows", [](FlexGrid& g) { g.setFixedRows(3); }, err::kInvalidPropertyValue},
      {"negative FixedCols", [](FlexGrid& g) { g.setFixedCols(-1); }, err::kInvalidPropertyValue},
      {"negative width", [](FlexGrid& g) { g.setColWidth(0, -1); }, err::kInvalidPropertyValue},
      {"width of a missing column", [](FlexGrid& g) { g.colWidth(2); }, err::kInvalidColValue},
      {"negative height", [](FlexGrid& g) { g.setRowHeight(1, -240); }, err::kInvalidPropertyValue},
      {"height of a missing row", [](FlexGrid& g) { g.rowHeight(-1); }, err::kInvalidRowValue},
      {"cell alignment 10", [](FlexGrid& g) { g.setCellAlignment(10); },
       err::kInvalidPropertyValue},
      {"column alignment -1", [](FlexGrid& g) { g.setColAlignment(0, -1); },
       err::kInvalidPropertyValue},
      {"cell font size 0", [](FlexGrid& g) { g.setCellFontSize(0); }, err::kInvalidPropertyValue},
      {"column moved past the end", [](FlexGrid& g) { g.setColPosition(0, 2); },
       err::kInvalidColValue},
      {"merge switch of a missing row", [](FlexGrid& g) { g.setMergeRow(2, true); },
       err::kInvalidRowValue},
      {"merged range of a missing row", [](FlexGrid& g) { g.mergedRange(2, 0); },
       err::kInvalidRowValue},
      {"visibility of a missing row", [](FlexGrid& g) { g.rowIsVisible(2); },
       err::kInvalidRowValue},
      {"visibility of a missing column", [](FlexGrid& g) { g.colIsVisible(-1); },
       err::kInvalidColValue},
      {"remove a missing row", [](FlexGrid& g) { g.removeItem(2); }, err::kInvalidRowValue},
      {"insert past the end", [](FlexGrid& g) { g.addItem("x", 3); }, err::kInvalidRowValue},
      {"click a missing cell", [](FlexGrid& g) { g.userClickCell(0, 2); }, err::kInvalidColValue},
      {"current cell of a grid without rows",
       [](FlexGrid& g) {
         // Removing the rows leaves the current cell without a valid row, so reading its text
         // fails on the row even though the columns still exist.
         g.setRows(0);
         g.text();
       },
       err::kInvalidRowValue},
  };
  for (const Case& c : cases) {
    // A grid per case keeps a change made by one action, such as setRows(0), from affecting the
    // next.
    FlexGrid g("grd");
    EXPECT_EQ(errorOf([&] { c.action(g); }), c.number) << c.name;
  }
}

// ---- Current cell, selection and fill style ----

TEST(FlexGridCurrentCell, SingleWritesTheCellRepeatWritesTheSelection) {
  FlexGrid g("grd");
  g.setRows(4);
  g.setCols(4);
  g.setRow(1);
  g.setCol(1);
  g.setRowSel(2);
  g.setColSel(3);
  // The fill style has not been touched yet, so this shows the default: the selection spans rows 1
  // to 2 and columns 1 to 3, but writes reach just the current cell (1, 1).
  g.setText("single");
  g.setCellBackColor(color::kRed);
  EXPECT_EQ(g.textMatrix(1, 1), "single");
  EXPECT_EQ(g.textMatrix(2, 3), "");
  // A back colour of 0 in the stored format marks a cell that was given no colour of its own.
  EXPECT_EQ(g.cellFormat(2, 3).backColor, 0u);

  // The selection runs from (Row, Col) back up and left to (RowSel, ColSel).
  g.setFillStyle(FlexGrid::FillStyle::Repeat);
  // Row 3 with RowSel 2 and Col 3 with ColSel 2 must be treated as rows 2 to 3 and columns 2 to 3,
  // whichever end comes first.
  g.setRow(3);
  g.setCol(3);
  g.setRowSel(2);
  g.setColSel(2);
  g.setText("r");
  g.setCellFontBold(true);
  // All 16 cells are checked, so a write that misses the block or spills out of it fails. The
  // earlier "single" at (1, 1) counts as outside because it differs from "r".
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      bool inside = r >= 2 && c >= 2;
      EXPECT_EQ(g.textMatrix(r, c) == "r", inside) << r << "," << c;
      EXPECT_EQ(g.cellFormat(r, c).bold, inside) << r << "," << c;
    }
  EXPECT_EQ(g.text(), "r");

  // RowSel was 2 and follows Row to 1; below, ColSel was 2 and follows Col to 0.
  g.setRow(1);
  EXPECT_EQ(g.rowSel(), 1) << "setting Row collapses the selection";
  g.setCol(0);
  EXPECT_EQ(g.colSel(), 0);
}

TEST(FlexGridCurrentCell, UnformattedCellsReadTheColumnAndGridValues) {
  FlexGrid g("grd");
  // The current cell is (1, 1) by default, so the alignment of column 1 is the one it falls back
  // on. The font size falls back on the grid's own.
  g.setColAlignment(1, align::kLeftCenter);
  EXPECT_EQ(g.cellAlignment(), align::kLeftCenter);
  EXPECT_DOUBLE_EQ(g.cellFontSize(), g.fontSize());

  // Once set, the cell's own values win over the column and the grid. cellAlignment returns the
  // resolved value, whereas cellFormat returns what is stored, where -1 stands for no alignment of
  // its own.
  g.setCellAlignment(align::kCenterCenter);
  g.setCellFontSize(9.0);
  EXPECT_EQ(g.cellAlignment(), align::kCenterCenter);
  EXPECT_DOUBLE_EQ(g.cellFontSize(), 9.0);
  EXPECT_EQ(g.cellFormat(1, 1).alignment, align::kCenterCenter);
  EXPECT_EQ(g.cellFormat(0, 1).alignment, -1) << "other cells keep following their column";

  // Code may move the current cell into the fixed row and column. A user click there does not, as
  // the click cases further down show.
  g.setRow(0);
  g.setCol(0);
  g.setText("Parameter");
  EXPECT_EQ(g.textMatrix(0, 0), "Parameter") << "fixed cells can be current in code";
}

// ---- Merging ----

struct MergeCase {
  // One question to mergedRange: given these texts, fixed counts and switches, which block does
  // the cell belong to?
  const char* name;
  Mode mode;
  Texts texts;
  int fixedRows, fixedCols;
  // Indices whose merge switch is turned on. Those not listed stay off, so an empty list tests
  // that equal texts alone do not merge.
  std::vector<int> mergeCols, mergeRows;
  // The cell asked about need not be the block's top left corner; asking from the middle must give
  // the same range.
  int row, col;
  // Both ends are inclusive. An unmerged cell is its own range, for example {1, 1, 1, 1}.
  FlexGrid::Range expected;
};
void PrintTo(const MergeCase& c, std::ostream* os) { printCase(c, os); }

// Has no state of its own; the test body builds its grid from the parameter.
class FlexGridMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(FlexGridMerge, MergedRange) {
  const MergeCase& c = GetParam();
  FlexGrid g("grd");
  load(g, c.texts, c.fixedRows, c.fixedCols);
  g.setMergeCells(c.mode);
  // Column and row switches are independent, and a case may turn on both to see which direction
  // wins.
  for (int col : c.mergeCols) g.setMergeCol(col, true);
  for (int row : c.mergeRows) g.setMergeRow(row, true);
  EXPECT_EQ(g.mergedRange(c.row, c.col), c.expected);
}

// Column 1 holds X in rows 1 and 2 while column 0 changes from A to B. Free therefore gives {1, 1,
// 2, 1} for cell (1, 1), and the column-restricted modes leave it alone.
const Texts kLeftDiffers = {{"ID", "Desc"}, {"A", "X"}, {"B", "X"}};
const Texts kLeftSplitsLater = {{"ID", "Desc"}, {"A", "X"}, {"A", "X"}, {"B", "X"}};
// Two equal cells below the header, which stay separate when the column switch is off, the mode is
// Never, or the mode restricts rows.
const Texts kColumnOfA = {{"h"}, {"A"}, {"A"}};
// With the switch of row 1 on, cell (1, 1) spans columns 0 to 2. Making column 0 fixed shortens
// the block to columns 1 to 2, since merging stops at the fixed boundary.
const Texts kRowOfA = {{"h", "h", "h"}, {"A", "A", "A"}};
// Cell (1, 0) could join the "a" above it or the "a" to its right. The vertical block {0, 0, 1, 0}
// wins, which leaves (1, 1) on its own, so no two ranges overlap.
const Texts kCorner = {{"a", "b"}, {"a", "a"}};
// The description is equal in rows 1 to 4, but the ID changes at row 4. Under RestrictColumns the
// block for cell (2, 1) therefore ends at row 3.
const Texts kChemistry = {{"ID", "Description", "Manufacturer", "Model"},
                          {"1", "LiCoO2", "Maker A", "M1"},
                          {"1", "LiCoO2", "Maker B", "M2"},
                          {"1", "LiCoO2", "Maker B", "M3"},
                          {"2", "LiCoO2", "Maker C", "M4"}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, FlexGridMerge, ::testing::Values(
  //        name                                              mode                 texts
  //        fixed rows, cols; merge columns, rows; cell; expected {top, left, bottom, right}
  MergeCase{"FreeMergesARunDownAColumn",                      Mode::Free,
            {{"h", "h"}, {"A", "x"}, {"A", "y"}, {"A", "z"}, {"B", "w"}},
            1, 0, {0}, {}, 2, 0, {1, 0, 3, 0}},
  MergeCase{"FreeIgnoresTheLeftColumn",                       Mode::Free,            kLeftDiffers,
            1, 0, {0, 1}, {}, 1, 1, {1, 1, 2, 1}},
  MergeCase{"RestrictColumnsNeedsTheLeftColumnMerged",        Mode::RestrictColumns, kLeftDiffers,
            1, 0, {0, 1}, {}, 1, 1, {1, 1, 1, 1}},
  MergeCase{"RestrictAllNeedsTheLeftColumnMerged",            Mode::RestrictAll,     kLeftDiffers,
            1, 0, {0, 1}, {}, 2, 1, {2, 1, 2, 1}},
  MergeCase{"RestrictColumnsStopsWhereTheLeftColumnSplits",   Mode::RestrictColumns,
            {{"ID", "Desc"}, {"A", "X"}, {"A", "X"}, {"B", "X"}},
            1, 0, {0, 1}, {}, 1, 1, {1, 1, 2, 1}},
  MergeCase{"RestrictColumnsLeftSwitchOffBlocksMerging",      Mode::RestrictColumns,
            {{"ID", "Desc"}, {"A", "X"}, {"A", "X"}},
            1, 0, {1}, {}, 1, 1, {1, 1, 1, 1}},
  MergeCase{"RestrictColumnsFirstColumnIsFree",               Mode::RestrictColumns,
            {{"ID", "Desc"}, {"A", "X"}, {"A", "Y"}},
            1, 1, {0}, {}, 2, 0, {1, 0, 2, 0}},
  MergeCase{"RestrictColumnsChemistryList",                   Mode::RestrictColumns, kChemistry,
            1, 0, {0, 1}, {}, 2, 1, {1, 1, 3, 1}},
  MergeCase{"NoMergeAcrossTheFixedRowBoundary",               Mode::Free,
            {{"A", "h"}, {"A", "x"}, {"A", "y"}},
            1, 0, {0}, {}, 1, 0, {1, 0, 2, 0}},
  MergeCase{"FixedRowsMergeAmongThemselves",                  Mode::Free,
            {{"A", "h"}, {"A", "h"}, {"A", "y"}},
            2, 0, {0}, {}, 0, 0, {0, 0, 1, 0}},
  MergeCase{"ColumnSwitchOff",                                Mode::Free,            kColumnOfA,
            1, 0, {}, {}, 1, 0, {1, 0, 1, 0}},
  MergeCase{"NeverIgnoresSwitches",                           Mode::Never,           kColumnOfA,
            1, 0, {0}, {1, 2}, 1, 0, {1, 0, 1, 0}},
  MergeCase{"RestrictRowsDoesNotMergeDown",                   Mode::RestrictRows,    kColumnOfA,
            1, 0, {0}, {}, 1, 0, {1, 0, 1, 0}},
  MergeCase{"FreeMergesAlongARow",                            Mode::Free,            kRowOfA,
            1, 0, {}, {1}, 1, 1, {1, 0, 1, 2}},
  MergeCase{"RowSwitchOff",                                   Mode::Free,            kRowOfA,
            1, 0, {}, {0}, 1, 1, {1, 1, 1, 1}},
  MergeCase{"NoMergeAcrossTheFixedColumnBoundary",            Mode::Free,            kRowOfA,
            1, 1, {}, {1}, 1, 2, {1, 1, 1, 2}},
  MergeCase{"RestrictRowsNeedsTheRowAboveMerged",             Mode::RestrictRows,
            {{"x", "y"}, {"A", "A"}},
            0, 0, {}, {0, 1}, 1, 0, {1, 0, 1, 0}},
  MergeCase{"RestrictRowsFollowsTheRowAbove",                 Mode::RestrictRows,
            {{"x", "x"}, {"A", "A"}},
            0, 0, {}, {0, 1}, 1, 1, {1, 0, 1, 1}},
  MergeCase{"FreeIgnoresTheRowAbove",                         Mode::Free,
            {{"x", "y"}, {"A", "A"}},
            0, 0, {}, {0, 1}, 1, 0, {1, 0, 1, 1}},
  MergeCase{"VerticalWinsOverHorizontal",                     Mode::Free,            kCorner,
            0, 0, {0}, {1}, 1, 0, {0, 0, 1, 0}},
  MergeCase{"CellBesideAVerticalBlockStaysAlone",             Mode::Free,            kCorner,
            0, 0, {0}, {1}, 1, 1, {1, 1, 1, 1}}),
  caseName<MergeCase>);
// clang-format on

// ---- Sorting ----

struct SortCase {
  const char* name;
  Sort mode;
  Texts keys;  // key columns of each non-fixed row, top to bottom
  // Equal Row and RowSel sort all the non-fixed rows; different values limit the sort to the rows
  // between them, inclusive. Col and ColSel bound the key columns, and the leftmost key counts
  // first whichever end is given first.
  int row, rowSel, col, colSel;
  std::vector<int> expectedOrder;  // original positions (0 = first non-fixed row)
};
void PrintTo(const SortCase& c, std::ostream* os) { printCase(c, os); }

// The generic cases pin one ranking: empty texts first, then texts that are numbers as a whole, by
// value, then the rest ignoring case. So " 2" comes before "9" and "10", while "12abc" counts as
// text. Texts that differ just in case are ordered by case, giving ABC, abC, abc.
class FlexGridSort : public ::testing::TestWithParam<SortCase> {};

// A header row, the key columns and a last column that tags each row with its position.
TEST_P(FlexGridSort, OrdersRows) {
  const SortCase& c = GetParam();
  // The header row has one cell more than the keys, which makes room for the tag column. As load
  // takes the column count from this row, the extra cell also sizes the grid.
  Texts texts = {std::vector<std::string>(c.keys.front().size() + 1, "header")};
  for (size_t i = 0; i < c.keys.size(); ++i) {
    texts.push_back(c.keys[i]);
    texts.back().push_back(std::to_string(i));
  }
  FlexGrid g("grd");
  load(g, texts, 1, 0);
  // Row and Col go first because each resets its selection end.
  g.setRow(c.row);
  g.setRowSel(c.rowSel);
  g.setCol(c.col);
  g.setColSel(c.colSel);
  // Assigning the mode performs the sort at once; no further call is needed before reading the
  // rows.
  g.setSort(c.mode);

  std::vector<int> order;
  const int tag = g.cols() - 1;
  // Reading the tags from top to bottom gives the permutation. If tags 3 and 1 come first, the
  // fourth and the second data row moved to the top.
  for (int r = 1; r < g.rows(); ++r) order.push_back(std::stoi(g.textMatrix(r, tag)));
  EXPECT_EQ(order, c.expectedOrder);
  EXPECT_EQ(g.textMatrix(0, 0), "header");
  // The current cell keeps its position and does not follow the row that was there before the
  // sort.
  EXPECT_EQ(g.row(), c.row);
  EXPECT_EQ(g.col(), c.col);
}

// Case-sensitive order puts capitals first: A, B, a, b, or positions 3, 1, 2, 0. Without case, "a"
// and "A" tie and keep their original order, giving 2, 3, 0, 1.
const Texts kCases = {{"b"}, {"B"}, {"a"}, {"A"}};
// The numeric modes read 10 from "10x" and treat "abc" and the empty text as 0. Ascending gives
// -2, 0, 0, 9, 10, and the two zeros keep their order in both directions.
const Texts kNumeric = {{"10x"}, {"9"}, {"abc"}, {"-2"}, {""}};
// Sorting by both columns puts the A rows first and 9 before 10 within them. By the second column
// alone the order is 1, 2, 9, 10, so the letters must have no influence.
const Texts kTwoKeys = {{"B", "2"}, {"A", "9"}, {"B", "1"}, {"A", "10"}};
// The texts are in reverse order, so each row that takes part moves unless it is the middle one.
// Sorting rows 2 to 4 turns d, c, b into b, c, d and leaves e and a at the ends.
const Texts kFive = {{"e"}, {"d"}, {"c"}, {"b"}, {"a"}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, FlexGridSort, ::testing::Values(
  //       name; mode; keys; Row, RowSel, Col, ColSel; expected order
  SortCase{"GenericEmptyThenNumbersThenText", Sort::GenericAscending,
           {{"b"}, {"10"}, {""}, {" 2"}, {"A"}, {"-1.5e1"}, {"9"}, {"12abc"}},
           1, 1, 0, 0, {2, 5, 3, 6, 1, 7, 4, 0}},
  SortCase{"GenericNumberForms", Sort::GenericAscending,
           {{"1e2"}, {"+5"}, {"5."}, {".5"}, {" 7 "}},
           1, 1, 0, 0, {3, 1, 2, 4, 0}},
  SortCase{"GenericBreaksCaseTiesByCase", Sort::GenericAscending,
           {{"abc"}, {"ABC"}, {"Abd"}, {"abC"}},
           1, 1, 0, 0, {1, 3, 0, 2}},
  SortCase{"GenericDescendingIsTheReverseAndStable", Sort::GenericDescending,
           {{"x"}, {"1"}, {""}, {"x"}, {"1"}},
           1, 1, 0, 0, {0, 3, 1, 4, 2}},
  SortCase{"NumericTakesTheLeadingNumber", Sort::NumericAscending, kNumeric,
           1, 1, 0, 0, {3, 2, 4, 1, 0}},
  SortCase{"NumericDescending", Sort::NumericDescending, kNumeric,
           1, 1, 0, 0, {0, 1, 2, 4, 3}},
  SortCase{"StringIsCaseSensitive", Sort::StringAscending, kCases,
           1, 1, 0, 0, {3, 1, 2, 0}},
  SortCase{"StringDescending", Sort::StringDescending, kCases,
           1, 1, 0, 0, {0, 2, 1, 3}},
  SortCase{"StringComparesDigitsAsText", Sort::StringAscending, {{"10"}, {"9"}, {"2"}},
           1, 1, 0, 0, {0, 2, 1}},
  SortCase{"StringNoCaseKeepsCaseVariantsInOrder", Sort::StringNoCaseAscending, kCases,
           1, 1, 0, 0, {2, 3, 0, 1}},
  SortCase{"StringNoCaseDescending", Sort::StringNoCaseDescending, kCases,
           1, 1, 0, 0, {0, 1, 2, 3}},
  SortCase{"TwoKeyColumnsLeftToRight", Sort::GenericAscending, kTwoKeys,
           1, 1, 0, 1, {1, 3, 2, 0}},
  SortCase{"KeyColumnsInEitherOrder", Sort::GenericAscending, kTwoKeys,
           1, 1, 1, 0, {1, 3, 2, 0}},
  SortCase{"OnlyTheKeyColumnsCount", Sort::GenericAscending, kTwoKeys,
           1, 1, 1, 1, {2, 0, 1, 3}},
  SortCase{"RowRangeOnly", Sort::GenericAscending, kFive,
           2, 4, 0, 0, {0, 3, 2, 1, 4}},
  SortCase{"RowRangeInEitherOrder", Sort::GenericAscending, kFive,
           4, 2, 0, 0, {0, 3, 2, 1, 4}},
  SortCase{"NoneLeavesTheRows", Sort::None, kFive,
           1, 1, 0, 0, {0, 1, 2, 3, 4}}),
  caseName<SortCase>);
// clang-format on

// Enough equal keys that an unstable sort would reorder them.
TEST(FlexGridSortRows, EqualKeysKeepTheirOrderInEveryDirection) {
  const Sort modes[] = {Sort::GenericAscending, Sort::GenericDescending, Sort::NumericDescending,
                        Sort::StringNoCaseAscending};
  for (Sort mode : modes) {
    FlexGrid g("grd");
    // One header row and 40 data rows.
    g.setRows(41);
    g.setCols(2);
    g.setFixedCols(0);
    for (int i = 0; i < 40; ++i) {
      // Keys alternate, so each of the two values occurs 20 times and its rows lie apart before
      // the sort.
      g.setTextMatrix(i + 1, 0, i % 2 ? "7" : "x");
      g.setTextMatrix(i + 1, 1, std::to_string(i));
    }
    // This also collapses ColSel, leaving column 0 as the single key. Row and RowSel are still
    // equal, so all 40 data rows are sorted.
    g.setCol(0);
    g.setSort(mode);
    for (int r = 2; r <= 40; ++r) {
      // Neighbours with different keys say nothing about stability. Within a run of equal keys,
      // rising tags between neighbours prove that the whole run kept its order.
      if (g.textMatrix(r, 0) != g.textMatrix(r - 1, 0)) continue;
      EXPECT_LT(std::stoi(g.textMatrix(r - 1, 1)), std::stoi(g.textMatrix(r, 1)))
          << "mode " << static_cast<int>(mode) << ", row " << r;
    }
  }
}

// Row "c" receives a colour, bold text, a height of 500 and a merge switch, then sorts from row 1
// to row 3. The first three must arrive with it, and the row that takes its old place must show
// defaults.
TEST(FlexGridSortRows, FormatsAndHeightsMoveWithTheirRows) {
  FlexGrid g("grd");
  load(g, {{"key", "tag"}, {"c", "1"}, {"a", "2"}, {"b", "3"}}, 1, 0);
  g.setRow(1);
  g.setCol(0);
  g.setCellBackColor(color::kRed);
  g.setCellFontBold(true);
  g.setRowHeight(1, 500);
  g.setMergeRow(1, true);

  g.setSort(Sort::GenericAscending);
  EXPECT_EQ(g.textMatrix(3, 0), "c");
  EXPECT_EQ(g.textMatrix(3, 1), "1");
  EXPECT_EQ(g.cellFormat(3, 0).backColor, color::kRed);
  EXPECT_TRUE(g.cellFormat(3, 0).bold);
  EXPECT_EQ(g.rowHeight(3), 500);
  EXPECT_EQ(g.cellFormat(1, 0), FlexGrid::CellFormat{});
  EXPECT_EQ(g.rowHeight(1), FlexGrid::kDefaultRowHeight);
  EXPECT_TRUE(g.mergeRow(1)) << "merge switches belong to the position, not the row";
}

// ---- Column moves ----

struct MoveCase {
  const char* name;
  // Moves run in order, and each index refers to the layout left by the previous move. From abcd,
  // {2, 0} gives cabd; then {3, 1} takes the d now at 3 and gives cdab.
  std::vector<std::pair<int, int>> moves;  // column, new position
  std::string expected;                    // the original column at each position
};
void PrintTo(const MoveCase& c, std::ostream* os) { printCase(c, os); }

// Each case starts from the order abcd, so an expected string describes the net effect of its
// moves.
class FlexGridColPosition : public ::testing::TestWithParam<MoveCase> {};

// Column k starts as letter 'a' + k with its own texts, width, alignment, format and switch.
TEST_P(FlexGridColPosition, MovesTheWholeColumn) {
  const MoveCase& c = GetParam();
  FlexGrid g("grd");
  g.setRows(3);
  g.setCols(4);
  g.setFixedCols(0);
  for (int k = 0; k < 4; ++k) {
    std::string letter(1, static_cast<char>('a' + k));
    for (int r = 0; r < 3; ++r) g.setTextMatrix(r, k, letter + std::to_string(r));
    // Widths 500 to 800, alignments 0 to 3 and alternating switches make the columns
    // distinguishable, so a property left behind by a move shows up as a mismatch.
    g.setColWidth(k, 500 + 100 * k);
    g.setColAlignment(k, k);
    g.setMergeCol(k, k % 2 == 0);
    // Formats are written through the current cell, so row 2 of the column gets the colour and
    // rows 0 and 1 stay unformatted.
    g.setRow(2);
    g.setCol(k);
    g.setCellBackColor(static_cast<Color>(0x10 + k));
  }
  for (auto [col, position] : c.moves) g.setColPosition(col, position);

  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE("position " + std::to_string(p));
    // The letter gives the original index of the column now at p. For "cdab", position 0 holds c,
    // so k is 2: width 700, alignment 2 and the switch on.
    const int k = c.expected[p] - 'a';
    for (int r = 0; r < 3; ++r)
      EXPECT_EQ(g.textMatrix(r, p), std::string(1, c.expected[p]) + std::to_string(r));
    EXPECT_EQ(g.colWidth(p), 500 + 100 * k);
    EXPECT_EQ(g.colAlignment(p), k);
    EXPECT_EQ(g.mergeCol(p), k % 2 == 0);
    EXPECT_EQ(g.cellFormat(2, p).backColor, static_cast<Color>(0x10 + k));
    // The row above must still be unformatted, which shows that formats moved cell by cell and
    // were not spread over the column.
    EXPECT_EQ(g.cellFormat(1, p).backColor, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlexGridColPosition,
    ::testing::Values(MoveCase{"TwoToZeroThenThreeToOne", {{2, 0}, {3, 1}}, "cdab"},
                      MoveCase{
                          "TheSameMovesAgainRestore", {{2, 0}, {3, 1}, {2, 0}, {3, 1}}, "abcd"},
                      MoveCase{"FirstToLast", {{0, 3}}, "bcda"},
                      MoveCase{"LastToFirst", {{3, 0}}, "dabc"},
                      MoveCase{"ToItsOwnPlace", {{1, 1}}, "abcd"}),
    caseName<MoveCase>);

// ---- Notifications ----

class FlexGridNotify : public ::testing::Test {
 protected:
  // Static so that a test can fill additional grids of its own, not just the fixture's member.
  static void loadSample(FlexGrid& g) {
    load(g, {{"h", "h", "h"}, {"b", "y", "1"}, {"a", "x", "2"}}, 1, 1);
  }
  // Observing starts after loading; otherwise props would already hold the notifications of the
  // setup itself.
  void SetUp() override {
    loadSample(grid);
    grid.observe([this](Control&, Prop p) { props.push_back(p); });
  }
  FlexGrid grid{"grd"};
  std::vector<Prop> props;
};

TEST_F(FlexGridNotify, EachChangeSendsItsKindOnce) {
  struct Case {
    const char* name;
    std::function<void(FlexGrid&)> action;
    Prop expected;
  };
  // Text, format and row order changes report Cells; changes to size, position, merging, wrapping
  // or scrolling report Layout. Each action has to change something, because setting a value that
  // is already there may send nothing.
  const Case cases[] = {
      {"TextMatrix", [](FlexGrid& g) { g.setTextMatrix(1, 1, "new"); }, Prop::Cells},
      {"Text", [](FlexGrid& g) { g.setText("new"); }, Prop::Cells},
      {"CellBackColor", [](FlexGrid& g) { g.setCellBackColor(color::kYellow); }, Prop::Cells},
      {"CellFontBold", [](FlexGrid& g) { g.setCellFontBold(true); }, Prop::Cells},
      {"Clear", [](FlexGrid& g) { g.clear(); }, Prop::Cells},
      {"Sort", [](FlexGrid& g) { g.setSort(Sort::GenericAscending); }, Prop::Cells},
      {"Rows", [](FlexGrid& g) { g.setRows(5); }, Prop::Layout},
      {"Cols", [](FlexGrid& g) { g.setCols(5); }, Prop::Layout},
      {"FixedRows", [](FlexGrid& g) { g.setFixedRows(0); }, Prop::Layout},
      {"ColWidth", [](FlexGrid& g) { g.setColWidth(0, 100); }, Prop::Layout},
      {"RowHeight", [](FlexGrid& g) { g.setRowHeight(0, 100); }, Prop::Layout},
      {"ColPosition", [](FlexGrid& g) { g.setColPosition(2, 0); }, Prop::Layout},
      {"MergeCells", [](FlexGrid& g) { g.setMergeCells(Mode::Free); }, Prop::Layout},
      {"MergeCol", [](FlexGrid& g) { g.setMergeCol(0, true); }, Prop::Layout},
      {"TopRow", [](FlexGrid& g) { g.setTopRow(2); }, Prop::Layout},
      {"WordWrap", [](FlexGrid& g) { g.setWordWrap(true); }, Prop::Layout},
      {"AddItem", [](FlexGrid& g) { g.addItem("c"); }, Prop::Layout},
  };
  for (const Case& c : cases) {
    FlexGrid g("grd");
    loadSample(g);
    std::vector<Prop> seen;
    g.observe([&](Control&, Prop p) { seen.push_back(p); });
    c.action(g);
    // Comparing the whole list catches a second notification as well as a wrong kind or a missing
    // one.
    EXPECT_EQ(seen, std::vector<Prop>{c.expected}) << c.name;
  }
}

// Each setter receives the value the grid already has. The last call also shows that redraw is on
// from the start, so turning it on again is no change.
TEST_F(FlexGridNotify, UnchangedValuesSendNothing) {
  grid.setTextMatrix(1, 1, grid.textMatrix(1, 1));
  grid.setColWidth(0, grid.colWidth(0));
  grid.setTopRow(grid.topRow());
  grid.setRedraw(true);
  EXPECT_TRUE(props.empty());
}

TEST_F(FlexGridNotify, RedrawOffSuppressesUntilOneLayoutAtTheEnd) {
  // Follows the way a caller rebuilds a grid: redraw off, then moves, sort, fill and merge
  // settings, several of which would notify on their own.
  grid.setRedraw(false);
  grid.setMergeCol(0, false);
  grid.setColPosition(2, 0);
  grid.setCol(0);
  grid.setSort(Sort::GenericAscending);
  grid.setFillStyle(FlexGrid::FillStyle::Repeat);
  grid.setCellBackColor(color::kWindowBackground);
  grid.setMergeCells(Mode::RestrictColumns);
  grid.setMergeCol(0, true);
  // Turning redraw off twice does not nest, so the single setRedraw(true) below is enough to
  // resume.
  grid.setRedraw(false);
  EXPECT_TRUE(props.empty());

  grid.setRedraw(true);
  // One Layout stands for everything suppressed, whatever kinds and however many changes there
  // were.
  EXPECT_EQ(props, std::vector<Prop>{Prop::Layout});
  grid.setTextMatrix(1, 1, "after");
  EXPECT_EQ(props.size(), 2u) << "notifications resume";
}

// ---- Top row and visibility ----

class FlexGridScroll : public ::testing::Test {
 protected:
  // Ten rows and six columns of default size, with row 0 and column 0 still fixed.
  FlexGridScroll() {
    grid.setRows(10);
    grid.setCols(6);
  }
  // One digit per row lets a single comparison cover the whole grid, and a failure shows the full
  // pattern.
  std::string visibleRows() const {
    std::string s;
    for (int r = 0; r < grid.rows(); ++r) s += grid.rowIsVisible(r) ? '1' : '0';
    return s;
  }
  FlexGrid grid{"grd"};
};

TEST_F(FlexGridScroll, TopRowIsClampedToTheScrollableRows) {
  // With ten rows and one fixed, TopRow may run from 1 to 9. Values below go to 1 and 42 goes to
  // 9, without an error.
  const std::pair<int, int> cases[] = {{0, 1}, {-3, 1}, {4, 4}, {9, 9}, {42, 9}};
  for (auto [set, expected] : cases) {
    grid.setTopRow(set);
    EXPECT_EQ(grid.topRow(), expected) << "set " << set;
  }
  // TopRow is still 9 from the last case above and must follow the new last row, 4.
  grid.setRows(5);
  EXPECT_EQ(grid.topRow(), 4);
  // The lower bound is the number of fixed rows, so with three of them a request for 0 ends at 3.
  grid.setFixedRows(3);
  grid.setTopRow(0);
  EXPECT_EQ(grid.topRow(), 3);
}

TEST_F(FlexGridScroll, RowIsVisibleWhenItsTopEdgeIsInside) {
  struct Case {
    const char* name;
    int height;
    int topRow;
    std::vector<std::pair<int, int>> heights;  // row, twips
    const char* expected;                      // per row 0..9
  };
  // The figures fit a default row height of 240. At 960, row 4 starts exactly on the lower edge
  // and is hidden; at 961 one twip of it shows and it counts. With TopRow 5, rows 5 to 8 start at
  // 240, 480, 720 and 960, below the fixed row. A row 1 of 600 pushes row 3 to 1080, out of view.
  const Case cases[] = {
      {"FourRowsFit", 960, 1, {}, "1111000000"},
      {"PartlyShownRowCounts", 961, 1, {}, "1111100000"},
      {"ScrolledRowsAboveAreHidden", 961, 5, {}, "1000011110"},
      {"LastRowAtTheTop", 960, 9, {}, "1000000001"},
      {"TallRowPushesTheOthersOut", 960, 1, {{1, 600}}, "1110000000"},
      {"FixedRowIsAlwaysVisible", 960, 1, {{0, 1000}}, "1000000000"},
  };
  for (const Case& c : cases) {
    // The grid is shared by the cases, so heights changed by one are reset before the next applies
    // its own.
    for (int r = 0; r < grid.rows(); ++r) grid.setRowHeight(r, FlexGrid::kDefaultRowHeight);
    for (auto [row, twips] : c.heights) grid.setRowHeight(row, twips);
    grid.setHeight(c.height);
    grid.setTopRow(c.topRow);
    EXPECT_EQ(visibleRows(), c.expected) << c.name;
  }
}

TEST_F(FlexGridScroll, ColIsVisibleWhenItsLeftEdgeIsInside) {
  // Columns 0 to 2 fill this width exactly. Column 3 starts on the right edge and is outside until
  // one more twip is added.
  grid.setWidth(3 * FlexGrid::kDefaultColWidth);
  EXPECT_TRUE(grid.colIsVisible(2));
  EXPECT_FALSE(grid.colIsVisible(3));
  grid.setWidth(grid.width() + 1);
  EXPECT_TRUE(grid.colIsVisible(3));
  // Column 1 now starts at 5000, beyond the width. Column 0 starts at 0 and stays visible although
  // it is cut off.
  grid.setColWidth(0, 5000);
  EXPECT_TRUE(grid.colIsVisible(0));
  EXPECT_FALSE(grid.colIsVisible(1));
}

// ---- Rows added and removed, clearing ----

TEST(FlexGridItems, AddItemSplitsTabsAndShiftsRows) {
  FlexGrid g("grd");
  // Just the header row is left, so the item added without an index becomes row 1.
  g.setRows(1);
  g.setCols(3);
  g.addItem("a\tb");
  g.setRowHeight(1, 500);
  // Inserting at 1 pushes the "a" row to 2 together with its height of 500, while the new row gets
  // the default. There are three columns, so the fourth field is dropped; the shorter "a\tb"
  // leaves its third cell empty.
  g.addItem("x\ty\tz\tdropped", 1);
  ASSERT_EQ(g.rows(), 3);
  EXPECT_EQ(g.textMatrix(1, 0), "x");
  EXPECT_EQ(g.textMatrix(1, 2), "z");
  EXPECT_EQ(g.rowHeight(1), FlexGrid::kDefaultRowHeight);
  EXPECT_EQ(g.textMatrix(2, 0), "a");
  EXPECT_EQ(g.textMatrix(2, 1), "b");
  EXPECT_EQ(g.textMatrix(2, 2), "");
  EXPECT_EQ(g.rowHeight(2), 500);

  // Row 2 is the last row. Removing row 1 leaves indices 0 and 1, so the current row has to move
  // up.
  g.setRow(2);
  g.removeItem(1);
  EXPECT_EQ(g.rows(), 2);
  EXPECT_EQ(g.textMatrix(1, 0), "a");
  EXPECT_EQ(g.row(), 1) << "the current row is clamped";
  // Removing the last data row and then the header leaves no rows, and the fixed count falls with
  // them.
  g.removeItem(1);
  g.removeItem(0);
  EXPECT_EQ(g.fixedRows(), 0);
}

TEST(FlexGridItems, ClearEmptiesTextsAndFormatsOnly) {
  FlexGrid g("grd");
  g.setTextMatrix(0, 0, "Parameter");
  // The colour goes to the current cell (1, 1), while the text above goes to a fixed cell, so
  // clear has to reach both kinds.
  g.setCellBackColor(color::kCyan);
  g.setColWidth(0, 1680);
  g.setColAlignment(1, align::kCenterCenter);
  g.setMergeCol(0, true);
  g.clear();
  EXPECT_EQ(g.textMatrix(0, 0), "");
  EXPECT_EQ(g.cellFormat(1, 1), FlexGrid::CellFormat{});
  EXPECT_EQ(g.colWidth(0), 1680);
  EXPECT_EQ(g.colAlignment(1), align::kCenterCenter);
  EXPECT_TRUE(g.mergeCol(0));
}

// ---- User clicks ----

struct ClickCase {
  const char* name;
  int row, col;
  bool hideGrid, disableGrid, disableParent;
  // True means the click was accepted, which includes clicks on fixed cells that do not move the
  // current one.
  bool result;
  int clicks;
  // Range is reused here as four plain numbers and not as a rectangle.
  FlexGrid::Range current;  // Row, Col, RowSel, ColSel
  // The cell last clicked, fixed cells included. A refused click leaves both at 0.
  int mouseRow, mouseCol;
};
void PrintTo(const ClickCase& c, std::ostream* os) { printCase(c, os); }

class FlexGridClick : public ::testing::TestWithParam<ClickCase> {};

TEST_P(FlexGridClick, UserClickCell) {
  const ClickCase& c = GetParam();
  // The grid is placed on a form so that a disabled parent can be tested apart from a disabled
  // grid.
  Control form(Kind::Form, "frm");
  auto& g = form.add<FlexGrid>("grd");
  g.setRows(5);
  g.setCols(4);
  // The start selection runs from (2, 2) to (4, 3), so an accepted click on a non-fixed cell
  // visibly collapses it and any other click must leave it as it is.
  g.setRow(2);
  g.setCol(2);
  g.setRowSel(4);
  g.setColSel(3);
  int clicks = 0;
  FlexGrid::Range seen{};
  // Copies the position while the handler runs, since checking it after the click could not tell
  // whether it moved before or after Click fired.
  g.Click.connect([&] {
    ++clicks;
    seen = {g.row(), g.col(), g.rowSel(), g.colSel()};
  });
  // The flags are applied after the selection is set up, so they affect the click alone.
  g.setVisible(!c.hideGrid);
  g.setEnabled(!c.disableGrid);
  form.setEnabled(!c.disableParent);

  EXPECT_EQ(g.userClickCell(c.row, c.col), c.result);
  EXPECT_EQ(clicks, c.clicks);
  FlexGrid::Range current{g.row(), g.col(), g.rowSel(), g.colSel()};
  EXPECT_EQ(current, c.current);
  // Without a call, seen still holds zeros and there is nothing to compare.
  if (clicks > 0) {
    EXPECT_EQ(seen, c.current) << "the handler sees the new current cell";
  }
  EXPECT_EQ(g.mouseRow(), c.mouseRow);
  EXPECT_EQ(g.mouseCol(), c.mouseCol);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, FlexGridClick, ::testing::Values(
  //        name; cell; hide grid, disable grid, disable parent; result, clicks;
  //        {Row, Col, RowSel, ColSel} afterwards; MouseRow, MouseCol
  ClickCase{"NonFixedCellBecomesCurrent",      3, 1, false, false, false, true, 1,
            {3, 1, 3, 1}, 3, 1},
  ClickCase{"FixedRowLeavesTheCurrentCell",    0, 2, false, false, false, true, 1,
            {2, 2, 4, 3}, 0, 2},
  ClickCase{"FixedColumnLeavesTheCurrentCell", 3, 0, false, false, false, true, 1,
            {2, 2, 4, 3}, 3, 0},
  ClickCase{"HiddenGrid",                      3, 1, true,  false, false, false, 0,
            {2, 2, 4, 3}, 0, 0},
  ClickCase{"DisabledGrid",                    3, 1, false, true,  false, false, 0,
            {2, 2, 4, 3}, 0, 0},
  ClickCase{"DisabledParent",                  3, 1, false, false, true,  false, 0,
            {2, 2, 4, 3}, 0, 0}),
  caseName<ClickCase>);
// clang-format on

TEST(FlexGridClickErrors, AFailingHandlerIsReportedNotThrown) {
  FlexGrid g("grd");
  std::string report;
  g.setErrorReporter([&](const std::string& text) { report = text; });
  // The default grid has two rows, so the handler raises the row error in the middle of the click.
  // The click still counts as done and returns true, and the error's text goes to the reporter.
  g.Click.connect([&] { g.setRow(7); });
  EXPECT_TRUE(g.userClickCell(1, 1));
  EXPECT_NE(report.find("Invalid Row value"), std::string::npos) << report;
}

}  // namespace
}  // namespace kv::ui
