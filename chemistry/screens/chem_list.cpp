// The chemistry list of step 1B: sorting, the selection highlight, and the buttons of steps
// 1A and 1B that program the chosen chemistry.
#include <cctype>
#include <filesystem>

#include "chemistry/core/chemistry_file.h"
#include "chemistry/core/op_notes.h"
#include "chemistry/core/programming.h"
#include "chemistry/screens/chem_control.h"
#include "host/operation_recorder.h"

namespace kv::chem {
namespace {

namespace stdfs = std::filesystem;

constexpr ui::Color kHighlight = 0x10F447;

void paintBelowHeader(ui::FlexGrid& g, int col, ui::Color color, bool boldOff) {
  for (int r = 1; r < g.rows(); ++r) {
    g.setRow(r);
    g.setCol(col);
    if (color) g.setCellBackColor(color);
    if (boldOff) g.setCellFontBold(false);
  }
}

void highlight(ui::FlexGrid& g, int row, int col) {
  g.setRow(row);
  g.setCol(col);
  g.setCellBackColor(kHighlight);
}

std::string upper(std::string t) {
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

// A list entry's file is named for its Chem ID; a file holding another chemistry (a read-back
// saved over it, say) is refused before anything is written.
int32_t checkEntryChemId(ChemModule& m, const std::string& file) {
  const std::string entry = stdfs::path(file).stem().string();
  ChemistryFile f;
  if (ReadChemistryFile(m, file, f) != 0 || !f.chemId) return 0;  // the update says why
  const std::string held = chemIdText(*f.chemId);
  if (upper(held) == upper(PadLeftZeros(entry, 4))) return 0;
  tellUser(m, "Cannot program " + file + ": it holds Chem ID " + held + ", not " + entry +
                  ", the Chem ID of the entry chosen in the list. Nothing was written.");
  return kShownFailure;
}

}  // namespace

void ChemControl::connectChemistryList() {
  get<ui::CommandButton>("cmdChemSort").Click.connect(whenIdle([this] {
    auto& b = get<ui::CommandButton>("cmdChemSort");
    const bool byManufacturer = b.caption() == "Sort by Manufacturer";
    b.setCaption(byManufacturer ? "Sort by ChemID" : "Sort by Manufacturer");
    SortChemGrid(get<ui::FlexGrid>("grdChemistry"), !byManufacturer);
  }));
  auto& grid = get<ui::FlexGrid>("grdChemistry");
  grid.Click.connect(whenIdle([this, &grid] { selectChemistry(grid.mouseRow()); }));
  for (int i = 0; i < 4; ++i)
    get<ui::CommandButton>("cmdChemistry", i).Click.connect(whenIdle([this, i] {
      chemistryButton(i);
    }));
}

void ChemControl::SortChemGrid(ui::FlexGrid& g, bool byId) {
  g.setMergeCol(0, false);
  g.setMergeCol(1, false);
  g.setRedraw(false);
  g.setColPosition(2, 0);
  g.setColPosition(3, 1);
  g.setRow(1);
  g.setRowSel(1);
  g.setCol(0);
  g.setColSel(0);
  g.setSort(ui::FlexGrid::SortMode::GenericAscending);
  if (!byId) {
    g.setCol(0);
    g.setColSel(1);
    g.setSort(ui::FlexGrid::SortMode::GenericAscending);
  }
  g.setMergeCells(ui::FlexGrid::MergeMode::RestrictColumns);
  g.setMergeCol(0, true);
  if (byId) g.setMergeCol(1, true);
  for (int c = 1; c <= 3; ++c) paintBelowHeader(g, c, ui::color::kWindowBackground, false);
  paintBelowHeader(g, 0, ui::color::kButtonFace, false);
  g.setRedraw(true);
}

void ChemControl::selectChemistry(int r) {
  auto& g = get<ui::FlexGrid>("grdChemistry");
  if (r < 1 || r >= g.rows()) return;
  get<ui::CommandButton>("cmdChemistry", 2).setEnabled(true);
  get<ui::Label>("lblChemistry", 0).setVisible(false);
  g.setRedraw(false);
  for (int c = 1; c <= 3; ++c) paintBelowHeader(g, c, ui::color::kWindowBackground, true);
  paintBelowHeader(g, 0, 0, true);
  int bold = 0;
  if (g.textMatrix(0, 0) != "ID") {
    for (int c = 1; c <= 3; ++c) highlight(g, r, c);
    bold = 2;
  } else {
    const std::string id = g.textMatrix(r, 0);
    int first = r;
    while (first - 1 >= 1 && g.textMatrix(first - 1, 0) == id) --first;
    highlight(g, first, 1);
    int last = first;
    if (first != g.rows() - 1) {
      last = r;
      while (last + 1 < g.rows() && g.textMatrix(last + 1, 0) == id) ++last;
    }
    for (int row = first; row <= last; ++row)
      for (int c = 1; c <= 3; ++c) highlight(g, row, c);
    int top = first;
    while (top - 1 >= 1 && g.textMatrix(top - 1, 1) == g.textMatrix(first, 1)) --top;
    highlight(g, top, 1);
  }
  g.setRow(r);
  g.setCol(bold);
  g.setCellFontBold(true);
  g.setRedraw(true);
  m_sChemFile = m_.pluginFolder + "/Chemistry/" + g.textMatrix(r, bold) + ".chem";
}

void ChemControl::chemistryButton(int index) {
  if (index > 3) return;
  auto& note = get<ui::Label>("lblChemistry", 0);
  auto& update = get<ui::CommandButton>("cmdChemistry", 2);
  auto& cycling = get<ui::CommandButton>("cmdChemistry", 3);
  switch (index) {
    case 0:
      note.setVisible(true);
      update.setEnabled(false);
      cycling.setEnabled(false);
      AdvanceTask();
      WriteUILog(m_, " kvCHEM : 1A : Use Default Chemistry ? - No, Use Default Chemistry Clicked ");
      break;
    case 1:
      update.setEnabled(false);
      cycling.setEnabled(false);
      note.setCaption(
          "Make sure the device data flash matches with the firmware before doing chemistry "
          "update");
      note.setForeColor(ui::color::kRed);
      note.setVisible(true);
      AdvanceTask();
      WriteUILog(
          m_, " kvCHEM : 1A : Use Default Chemistry ? - Yes, Enable Chemistry Selection clicked ");
      break;
    case 2:
      exclusive([this] { updateFromList(); });
      break;
    case 3:
      WriteUILog(m_,
                 " kvCHEM : 1B : Select Chemistry Manually - Can't Identify Chemistry. Enable "
                 "Cycling Clicked ");
      break;
    default:
      break;
  }
}

void ChemControl::updateFromList() {
  WriteUILog(m_,
             " kvCHEM : 1B : Select Chemistry Manually - OK Update Fuel Gage Data Flash button "
             "clicked");
  const std::string file = m_sChemFile;
  WriteUILog(m_, " kvCHEM : 1B : Select Chemistry Manually. Filename being programmed : " + file);
  host::RecordedOperation op(m_.gHost, "chem-update");
  m_.lastTold.clear();
  noteChemistryFile(m_, file);
  int32_t st = checkEntryChemId(m_, file);
  if (st == 0) st = WriteChemistry(m_, file, m_sEncrFile);
  if (st == 0) st = WriteChemID(m_, file);
  // A failed verify says so too: an earlier success never survives a failed run.
  if (st == 0) st = VerifyChemChecksum(m_, file);
  const bool ok = st == 0;
  const std::string caption = ok ? "Chemistry update is completed" : "Fail to update the chemistry";
  auto& note = get<ui::Label>("lblChemistry", 0);
  note.setCaption(caption);
  note.setForeColor(ok ? ui::color::kWindowText : ui::color::kRed);  // red is for trouble only
  note.setVisible(true);
  op.end(ok, st, ok ? caption : lastToldOr(m_, caption));
}

}  // namespace kv::chem
