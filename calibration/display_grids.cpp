// The live display: the gauge-mode grid, the data-flash grid in debug mode, the measured
// values that the calibration steps start from, the 2-second scan and the readings chart.
#include <charconv>
#include <exception>
#include <optional>

#include "calibration/acquisition.h"
#include "calibration/cal_control.h"
#include "calibration/cal_mode.h"
#include "calibration/df_access.h"
#include "platform/fs/files.h"

namespace kv::cal {
namespace {

constexpr ui::Color kCyan = ui::color::rgb(0, 255, 255);
constexpr ui::Color kYellow = ui::color::rgb(255, 255, 0);
constexpr int kAlignLeftCenter = 1;
constexpr int kAlignCenterCenter = 4;

bool asNumber(const std::string& s, double& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc();
}

std::string numberText(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Two columns (1680 and 1120 wide), one fixed column and one fixed row, rows 255 high.
void formatGrid(ui::FlexGrid& g, int rows) {
  g.setCols(2);
  g.setFixedCols(1);
  g.setRows(rows);
  for (int r = 0; r < g.rows(); ++r) g.setRowHeight(r, 255);
  g.setFixedRows(1);
  g.setCellAlignment(kAlignLeftCenter);
  g.setColWidth(0, 1680);
  g.setColWidth(1, 1120);
}

// A block's name and "----" in its row, then one row per item, which records its row.
void writeBlockRows(ui::FlexGrid& g, ModBlock& b, int startRow) {
  g.setTextMatrix(startRow, 0, b.Name);
  g.setRow(startRow);
  g.setCol(1);
  g.setCellAlignment(kAlignCenterCenter);
  g.setText("----");
  for (int i = 0; i < b.ItemCount && i < 16; ++i) {
    ModItem& it = b.Items[static_cast<size_t>(i)];
    int r = startRow + 1 + i;
    g.setTextMatrix(r, 0, it.Name);
    g.setRow(r);
    g.setCol(1);
    g.setText(it.Value);
    g.setCellAlignment(kAlignCenterCenter);
    it.GridRow = static_cast<int16_t>(r);
  }
}

}  // namespace

void CalControl::headerCells(ui::FlexGrid& g) {
  for (int c = 0; c < 2; ++c) {
    g.setRow(0);
    g.setCol(c);
    g.setText(c == 0 ? "Parameter" : "Value");
    g.setCellAlignment(kAlignCenterCenter);
    g.setCellFontSize(9.0);
    g.setCellBackColor(kCyan);
  }
}

void CalControl::SetUpGGModeGrid(bool enabled) {
  try {
    const int gridTop = 1000, gridLeft = 10000;
    auto& lbl = get<ui::Label>("lblCurrentValues");
    lbl.move(gridLeft, gridTop - 500, lbl.width(), lbl.height());
    lbl.setVisible(true);
    for (const char* name : {"lblCurrentValues", "displaygrid", "chkStopUpdates"})
      surface().find(name)->setVisible(enabled);
    get<ui::CheckBox>("chkStopUpdates").setValue(ui::CheckBox::kUnchecked);
    InitGrid(1000, 10000, 16);
    int16_t r = AddMODBlocktoGrid(1, 0);
    r = AddMODBlocktoGrid(static_cast<int16_t>(r + 1), 1);
    r = AddMODBlocktoGrid(static_cast<int16_t>(r + 1), 2);
    AddMODBlocktoGrid(static_cast<int16_t>(r + 1), 3);
    auto& g = get<ui::FlexGrid>("displaygrid");
    g.setHeight(g.rowHeight(1) * 16 - 125);
  } catch (const std::exception&) {
    showMessage("Error setting UP ggmode grid.");
  }
}

void CalControl::InitGrid(int16_t gridTop, int16_t gridLeft, int16_t totalNumberOfRows) {
  try {
    auto& g = get<ui::FlexGrid>("displaygrid");
    formatGrid(g, totalNumberOfRows);
    g.move(gridLeft, gridTop, 2800, g.height());
    headerCells(g);
  } catch (const std::exception&) {
    showMessage("Error in SBSGrid Grid 0 creation.");
  }
}

int16_t CalControl::AddMODBlocktoGrid(int16_t startRow, int16_t dataIndex) {
  try {
    if (dataIndex < 0 || dataIndex >= kModBlockCount)
      throw ui::RuntimeError(ui::err::kSubscriptOutOfRange, "Subscript out of range");
    ModBlock& b = m_.tables.ModBlocks[static_cast<size_t>(dataIndex)];
    auto& g = get<ui::FlexGrid>("displaygrid");
    writeBlockRows(g, b, startRow);
    if (b.Name == "Raw Cal" || b.Name == "Raw Cal Shorted") {
      g.setRow(startRow);
      g.setCol(0);
      g.setCellBackColor(kCyan);
    }
    return static_cast<int16_t>(startRow + b.ItemCount);
  } catch (const std::exception&) {
    showMessage("Error adding block of MOD data to Grid number  " + std::to_string(dataIndex) +
                ".");
    return 0;
  }
}

void CalControl::SetUpCalModeGrid() { AddMODBlocktoGrid(3, 2); }

// Items without a row of their own (the raw block) are not transferred: row 0 is the header.
void CalControl::TransferCurrentValuestoGrid(int16_t index) {
  if (m_.CalDebug != 1 || index < 0 || index >= kModBlockCount) return;
  ModBlock& b = m_.tables.ModBlocks[static_cast<size_t>(index)];
  auto& g = get<ui::FlexGrid>("displaygrid");
  for (int i = 0; i < b.ItemCount && i < 16; ++i) {
    ModItem& it = b.Items[static_cast<size_t>(i)];
    if (it.GridRow <= 0 || it.GridRow >= g.rows()) continue;
    g.setCol(1);
    g.setRow(it.GridRow);
    g.setCellBackColor(kYellow);
    container().clock().doEvents();
    g.setText(it.Value);
    WaitMilliseconds(m_, 20);
    g.setCol(1);
    g.setRow(it.GridRow);
    g.setCellBackColor(0);
    container().clock().doEvents();
  }
}

void CalControl::SetUpDFGrid(bool) {
  auto& lbl = get<ui::Label>("lblCalDF");
  auto& g = get<ui::FlexGrid>("DFGrid");
  if (m_.CalDebug != 1) {
    lbl.setVisible(false);
    g.setVisible(false);
    return;
  }
  lbl.move(10000, 5000, lbl.width(), lbl.height());
  g.setVisible(true);  // in debug mode the data-flash grid is shown with its label
  lbl.setVisible(g.visible());
  InitDFGrid(5500, 10000, 17);
}

void CalControl::InitDFGrid(int16_t top, int16_t left, int16_t rows) {
  try {
    auto& g = get<ui::FlexGrid>("DFGrid");
    formatGrid(g, rows);
    g.move(left, top, 2800, g.rowHeight(1) * rows - 150);
    headerCells(g);
    writeBlockRows(g, m_.tables.CalDFTable, 1);
  } catch (const std::exception&) {
    showMessage("Error initializing Data Flash Grid.");
  }
}

void CalControl::UpdateDFGrid() {
  auto& g = get<ui::FlexGrid>("DFGrid");
  ModBlock& t = m_.tables.CalDFTable;
  for (int i = 0; i < t.ItemCount && i < 16 && i + 2 < g.rows(); ++i) {
    g.setRow(i + 2);
    g.setCol(1);
    g.setText(t.Items[static_cast<size_t>(i)].Value);
    g.setCellAlignment(kAlignCenterCenter);
  }
}

void CalControl::RefreshCalDF() {
  if (m_.CalDebug != 1) return;
  tmrScan_->setEnabled(false);
  Pause(m_, 10);
  ReadCalRows(m_);
  ShowCalRows();
  tmrScan_->setEnabled(true);
}

void CalControl::ShowCalRows() {
  if (m_.CalDebug != 1) return;
  DecodeCalDFTable(m_);
  UpdateDFGrid();
}

void CalControl::ShowMeasuredValues() {
  double sum = 0;
  for (ModBlock& b : m_.tables.ModBlocks) {
    if (b.BlockId != 0) continue;
    for (int j = 0; j < b.ItemCount && j < 16; ++j) {
      const std::string& v = b.Items[static_cast<size_t>(j)].Value;
      if (b.Name == "Voltages" && txtCalMeasVoltage_.has(j)) {
        double x = 0;
        if (!v.empty() && asNumber(v, x)) {
          sum += x;
          txtCalMeasVoltage_(j).setText(numberText(sum));
        } else {
          txtCalMeasVoltage_(j).setText("Err_Rd");
        }
      } else if (b.Name == "Temperatures" && txtMeasTemp_.has(j)) {
        txtMeasTemp_(j).setText(v.empty() ? "Err_Rd" : v);
      } else if (b.Name == "Current" && j == 0) {
        get<ui::TextBox>("txtMeasuredCurrent").setText(v.empty() ? "Err_Rd" : v);
      }
    }
  }
}

namespace {

const ModBlock* liveBlock(const CalTables& t, const char* name) {
  for (const ModBlock& b : t.ModBlocks)
    if (b.BlockId == 0 && b.Name == name) return &b;
  return nullptr;
}

// Item `j` of a live-value block as a number; nothing when the tick could not read it.
std::optional<double> liveNumber(const ModBlock* b, int j) {
  double x = 0;
  if (!b || j >= b->ItemCount || j >= 16 || !asNumber(b->Items[static_cast<size_t>(j)].Value, x))
    return std::nullopt;
  return x;
}

}  // namespace

// What ShowMeasuredValues put in the boxes: the pack voltage is the sum the last voltage box
// shows (every cell read), the temperature txtMeasTemp(0), the current txtMeasuredCurrent. A
// value the tick could not read ("Err_Rd") adds no point. The time is the clock's monotonic
// seconds since it started, so points keep their times across shows.
void CalControl::AppendReadings() {
  const double t = static_cast<double>(container().clock().monotonicMs()) / 1000.0;
  auto& chart = *chtReadings_;
  const CalTables& tables = m_.tables;
  if (const ModBlock* volts = liveBlock(tables, "Voltages"); volts && volts->ItemCount > 0) {
    double sum = 0;
    bool whole = true;
    for (int j = 0; j < volts->ItemCount && j < 16 && txtCalMeasVoltage_.has(j); ++j) {
      auto v = liveNumber(volts, j);
      whole = whole && v;
      sum += v.value_or(0);
    }
    if (whole) chart.append(chart.seriesIndex("voltage"), t, sum);
  }
  if (auto v = liveNumber(liveBlock(tables, "Temperatures"), 0))
    chart.append(chart.seriesIndex("temperature"), t, *v);
  if (auto v = liveNumber(liveBlock(tables, "Current"), 0))
    chart.append(chart.seriesIndex("current"), t, *v);
}

void CalControl::ExportReadings() {
  const ui::FileDialogOptions o = ui::csvSaveOptions("Export readings", "readings.csv");
  const ui::FileDialogResult chosen = container().dialogs().showSave(o);
  if (chosen.error == ui::err::kDialogCancelled || chosen.fileName.empty()) return;
  // The series are named for the header: time,voltage,temperature,current.
  if (std::error_code ec = fs::writeFileAtomic(chosen.fileName, chtReadings_->csv()))
    container().dialogs().msgBox(
        "The readings could not be written to " + chosen.fileName + ": " + ec.message() + ".",
        ui::mb::kOkOnly | ui::mb::kCritical, "kv52r280Cal");
}

// Nothing could be read: no earlier value may pass for a reading.
void CalControl::showNoReadings() {
  for (ModBlock& b : m_.tables.ModBlocks) {
    if (b.BlockId != 0) continue;
    for (int i = 0; i < b.ItemCount && i < 16; ++i) b.Items[static_cast<size_t>(i)].Value.clear();
  }
  for (int16_t b = 0; b <= 3; ++b) TransferCurrentValuestoGrid(b);
  ShowMeasuredValues();
  ShowGaugeState();
}

void CalControl::ScanTick() {
  try {
    if (get<ui::CheckBox>("chkStopUpdates").value() == ui::CheckBox::kChecked) return;
    // Not in the middle of another operation's transactions: a later tick reads.
    if (m_.gHost && m_.gHost->busHeldByOther(&m_)) return;
    m_.GaugeSilent = ProbeDevice(m_) != 0;
    if (m_.GaugeSilent) {
      showNoReadings();
      return;
    }
    int16_t flag = 0;
    // A check that fails tells nothing: the gauge is still taken to be in the mode.
    if (m_.InCalMode == kTrue && CheckCalMode(m_, flag) != 0) m_.InCalMode = kTrue;
    ShowGaugeState();
    if (m_.InCalMode == 0) {
      ReadGGModeData(m_);
      if (ReadRawCalData(m_) != 0) {
        showMessage("Error reading GG Mode data from Pack.");
        return;
      }
      for (int16_t b = 0; b <= 4; ++b) TransferCurrentValuestoGrid(b);
    }
    RefreshCalDF();
    if (m_.InCalMode == 0) {
      ShowMeasuredValues();
      AppendReadings();
    }
  } catch (const std::exception&) {
    // A run-time failure ends the tick without a message.
  }
}

}  // namespace kv::cal
