/*
 * Runs the chemistry screen from its first showing to its end. onShow() hands the host's services
 * to the shared module, then StartUp() reads the settings, asks the gauge what it is, and from
 * that finds the device description and fills the chemistry list. The order matters, as each step
 * uses what the one before left in the module or in the target text. Long operations go through
 * exclusive(), which holds the bus and marks the screen busy, while whenIdle() drops clicks made
 * in the meantime.
 */
#include "chemistry/screens/chem_control.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>

#include "chemistry/core/communication.h"
#include "chemistry/core/ini_value.h"
#include "gauge/commands.h"
#include "platform/fs/files.h"
#include "platform/ini/profile.h"

namespace kv::chem {
namespace {

const char* const kTitle = "kvChem_Tarn";

// The decimal number a text starts with, 0 when none.
long leadingInt(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = i < s.size() && s[i] == '-';
  if (negative || (i < s.size() && s[i] == '+')) ++i;
  long v = 0;
  // The cap keeps the next step in range even where long has 32 bits: 100000000 * 10 + 9 is still
  // below 2^31. Reading stops at the first character that is no digit, so "12 cells" gives 12.
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
    v = std::min(v * 10 + (s[i] - '0'), 100000000L);
  return negative ? -v : v;
}

// A value outside a byte becomes 0 instead of being cut: 300 gives 0, not 44.
uint8_t asByte(long v) { return v >= 0 && v <= 255 ? static_cast<uint8_t>(v) : 0; }

std::string hexWord4(int value) {
  char buf[8];
  // The mask keeps the text at four digits, which the callers cut by position: 0x550 gives "0550".
  std::snprintf(buf, sizeof buf, "%04X", value & 0xFFFF);
  return buf;
}

// Two characters read as decimal digits; 0 when they are not two digits.
uint8_t twoDigits(const std::string& s) {
  if (s.size() != 2 || !std::isdigit(static_cast<unsigned char>(s[0])) ||
      !std::isdigit(static_cast<unsigned char>(s[1])))
    return 0;
  return static_cast<uint8_t>((s[0] - '0') * 10 + (s[1] - '0'));
}

// Used to pad with zeros: "0" + "1" gives "01", and "0" + "10" gives "10".
std::string lastChars(const std::string& s, size_t n) {
  return s.size() <= n ? s : s.substr(s.size() - n);
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  // A text of blanks alone has no first character to keep, so it is answered before the positions
  // are used.
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

const char* const kBusTaken =
    "Another plug-in is using the gauge. Nothing was done: try again when it has finished.";

// Set for one long operation, cleared however it ends.
class BusyFlag {
 public:
  explicit BusyFlag(bool& busy) : busy_(busy), was_(busy) { busy_ = true; }
  // Puts back the earlier value rather than false, so a flag set inside another leaves the outer
  // operation marked as busy.
  ~BusyFlag() { busy_ = was_; }
  // A copy would restore the flag at its own end, while the operation still runs.
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

 private:
  bool& busy_;
  bool was_;
};

}  // namespace

ChemControl::ChemControl(host::Container& container, ChemModule& module)
    : PluginControl("UserContrlChem", container),
      m_(module),
      reporting_(module),
      progress_(container.windows()),
      wheel_(container.windows(),
             WheelTargets{[this](ui::Hwnd h) { return FindFormByHwnd(h); }, nullptr,
                          [this](int, int rotation, int, int) {
                            // The grid is looked up at each turn of the wheel, because this is
                            // built before buildScreen() runs.
                            ScrollGridByWheel(get<ui::FlexGrid>("grdChemistry"), rotation);
                          }}) {
  // The path is fixed here, so the module's plug-in folder has to be set before the control is
  // made.
  reader_ = std::make_unique<host::CfgReader>(m_.pluginFolder + "/libxCfgReader.so");
  buildScreen();
  registerMembers();
  connectChemistryList();
  connectImagePanels();
  connectCustomChemistry();
}

ChemControl::~ChemControl() = default;

// The plug-in's own loaded form with that window: the progress window is its only one. It
// has no wheel handler, so nothing is called on it.
ui::Form* ChemControl::FindFormByHwnd(ui::Hwnd window) {
  // The loaded flag is tested first, so the form is not asked for while there is none.
  return progress_.m_bFormLoaded && progress_.form().hwnd() == window ? &progress_.form() : nullptr;
}

// A failure escaping a handler ends it with its description.
void ChemControl::guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    // The module gets its dialogs in onShow(); until then the failure ends here without a box.
    if (m_.dialogs)
      m_.dialogs->msgBox(e.what(), ui::mb::kOkOnly | ui::mb::kCritical, "Error: kvChem");
  }
}

// A click that starts bus work or moves the screen does nothing while a long operation runs:
// the operation's waits run events, and such a click would pull its parameter file, its bus or
// its screen from under it.
std::function<void()> ChemControl::whenIdle(std::function<void()> handler) {
  return [this, handler = std::move(handler)] {
    // The flag is read at the click, not when the handler is connected.
    if (!m_bBusy) guarded(handler);
  };
}

// A long operation owns the bus from its first transfer to its last, so that no other plug-in
// talks to the gauge in the waits between them; while another holds it, nothing starts.
void ChemControl::exclusive(const std::function<void()>& operation) {
  host::BusLease lease(m_.gHost, &m_);
  if (!lease.held()) {
    tellUser(m_, kBusTaken);
    return;
  }
  // Locals end in reverse order, also when the operation throws: the progress window closes, then
  // the flag is restored, and the bus is given up last. No click can therefore start work while
  // the bus is still held by this operation.
  BusyFlag busy(m_bBusy);
  struct CloseProgress {
    ProgressWindow& p;
    ~CloseProgress() {
      if (p.m_bFormLoaded) p.StopProgress();
    }
  } closeProgress{progress_};
  operation();
}

void ChemControl::registerMembers() {
  auto& d = dispatch();
  d.typedProperty<std::string>(
      "m_sDeviceInfo", [this] { return m_sDeviceInfo; },
      [this](std::string v) { m_sDeviceInfo = v; });
  d.property("Caption", [] { return host::Value(std::string("kvChem")); });
  d.method<>("InitGlobals", [this] { InitGlobals(); });
  d.method<>("InitScreen", [this] { InitScreen(); });
  d.method<>("UnboldTaskGroupTabs", [this] { UnboldTaskGroupTabs(); });
  d.method<>("BlackenTaskGroupTabs", [this] { BlackenTaskGroupTabs(); });
  d.method<>("BlackenTaskList", [this] { BlackenTaskList(); });
  d.method<>("UnboldTaskList", [this] { UnboldTaskList(); });
  d.method<>("getDevicestring", [this] { getDevicestring(); });
  d.method<>("InitENCR_XCFG", [this] { InitENCR_XCFG(); });
  d.method<>("InitChemistry", [this] { InitChemistry(); });
  // There is no getter. StartUp() uses the text for the device label and the device key, so a host
  // that knows its target has to set it before the screen is shown.
  d.typedProperty<std::string>("TargetInfo", {}, [this](std::string v) { m_sTargetInfo = v; });
}

void ChemControl::readAdvancedTasks() {
  const std::string file = m_.pluginFolder + "/kvCHEM.ini";
  // With no file or no such key the default "0" applies, and the advanced tabs and the custom
  // chemistry box stay hidden.
  const bool advanced = ReadIniValue("Misc Globals", "AdvancedTasks", "0", file) == "1";
  txtTaskGroup_(1).setVisible(advanced);
  txtTaskGroup_(2).setVisible(advanced);
  get<ui::CheckBox>("chkCustomChem").setVisible(advanced);
}

void ChemControl::InitGlobals() {
  const std::string file = m_.pluginFolder + "/kvCHEM.ini";
  // The file holds its own name, so an empty answer shows that it could not be read. The steps
  // below then go on with their defaults.
  if (ReadIniValue("File", "Name", "", file) != "kvCHEM.ini" && m_.dialogs)
    m_.dialogs->msgBox("Can't find kvCHEM.ini configuration file. Default rules will be used.",
                       ui::mb::kOkOnly, kTitle);
  // This is the value InitENCR_XCFG() last stored. StartUp() needs it to query the gauge before
  // the target's own ini file is known.
  m_.gMacCmd = asByte(leadingInt(ReadIniValue("Misc Globals", "MAC_ADDRESS", "0", file)));
  m_.fastProgramming = ReadIniValue("Misc Globals", "FastProgramming", "0", file) == "1";
  readAdvancedTasks();
}

void ChemControl::getDevicestring() {
  std::string major = m_sFwVersion.substr(0, std::min<size_t>(2, m_sFwVersion.size()));
  std::string minor = m_sFwVersion.size() > 2 ? m_sFwVersion.substr(2) : std::string();
  std::string device = m_sDevice;
  size_t nz = major.find_first_not_of('0');
  // Leading zeros go from the device and the major version, but not from the minor: device "0550"
  // with version "0110" gives "550_1_10", and "0551" with "0201" gives "551_2_01". A major version
  // of zeros becomes "00".
  major = nz == std::string::npos ? "00" : major.substr(nz);
  nz = device.find_first_not_of('0');
  if (nz != std::string::npos) device = device.substr(nz);
  m_sDeviceInfo = m_.gDeviceKey = device + "_" + major + "_" + minor;
}

void ChemControl::InitENCR_XCFG() {
  if (m_.gCommFailed) return;
  std::string key = m_sTargetInfo;
  // The target text has dots where keys have underscores: "550.1.10" becomes "550_1_10".
  for (char& c : key)
    if (c == '.') c = '_';
  m_sDeviceInfo = m_.gDeviceKey = key;
  const std::string targetIni = m_.hostFolder + targetIniRel(m_, key);
  m_sEncrFile = ReadIniValue("DataFlash", "Defaults", "", targetIni);
  // The reader's own boxes are turned off because the one below reports the failure.
  reader_->ShowErrorMsgs(0);
  if (const int32_t st = reader_->LoadCfgFile(m_.hostFolder + m_sEncrFile)) {
    m_sEncrFile = "NG";
    // A reader that could not be bound (refused, missing) is named as the host names a plug-in.
    if (m_.dialogs)
      m_.dialogs->msgBox(
          st == host::CfgReader::kUnavailable
              ? reader_->lastError()
              : "Unrecognized device or kvChem cannot find the .encr file for the connected "
                "device. This file is needed to configure dataflash. Please do not proceed to use "
                "this tool to program Chemistry tables until this issue is resolved.",
          ui::mb::kOkOnly | ui::mb::kCritical, kTitle);
  }
  // The load was only a test that the description can be read, so nothing is kept loaded.
  reader_->UnloadCfgFile();
  m_.gMacCmd = asByte(ini::readInt("AutoDetect", "MA", 0, targetIni));
  // Stored for the next InitGlobals(), which runs before the target is known.
  ini::writeString("Misc Globals", "MAC_ADDRESS", std::to_string(m_.gMacCmd),
                   m_.pluginFolder + "/kvCHEM.ini");
}

void ChemControl::InitChemistry() {
  const std::string file = m_.pluginFolder + "/Chemistry/Chem.ini";
  if (ReadIniValue("File", "Name", "", file) != "Chem.ini" && m_.dialogs)
    m_.dialogs->msgBox(
        "Can't find Chem.ini configuration file. Chemistry selection list not available.",
        ui::mb::kOkOnly, kTitle);
  const std::string version = ReadIniValue("File", "Version", "", file);
  if (!version.empty()) {
    auto& v = get<ui::Label>("lblChemistry", 2);
    v.setCaption("CellPack v" + version);
    v.setVisible(true);
  }
  auto& g = get<ui::FlexGrid>("grdChemistry");
  g.setWordWrap(true);
  // Merging stays off while the cells are filled and is turned on at the end.
  g.setMergeCells(ui::FlexGrid::MergeMode::Never);
  g.setFixedCols(0);
  g.setCols(4);
  for (int c = 0; c < 4; ++c) g.setColAlignment(c, ui::align::kLeftCenter);
  // The limits keep a wrong count in the file from asking for a negative or huge grid. If the file
  // is missing, the count is 1 with no cells, and the final cut leaves just the heading row.
  const long n =
      std::clamp(leadingInt(ReadIniValue("Chemistry", "NumChemFiles", "1", file)), 0L, 1000L);
  // One row for the heading and one for each chemistry, and the loop adds a row for each known
  // cell. With two chemistries of 3 and 1 cells the grid grows from 3 rows to 6 and then 7.
  g.setRows(static_cast<int>(n) + 1);
  g.setFixedRows(1);
  const char* headers[] = {"ID", "Description", "Manufacturer", "Model"};
  const int widths[] = {510, 2750, 1240, 2000};
  for (int c = 0; c < 4; ++c) {
    g.setTextMatrix(0, c, headers[c]);
    g.setColWidth(c, widths[c]);
  }
  int r = 1;
  for (long i = 1; i <= n; ++i) {
    const std::string s = std::to_string(i) + "_Chem";
    const std::string id = ReadIniValue(s, "ChemID", "", file);
    const std::string description = ReadIniValue(s, "Description", "", file);
    g.setTextMatrix(r, 0, id);
    g.setTextMatrix(r, 1, description);
    const long k = std::clamp(leadingInt(ReadIniValue(s, "NumKnownCells", "", file)), 0L, 1000L);
    // The rows are added before the cells are written, so that row r exists at each step. With no
    // known cells r does not move, and the next chemistry takes over the row.
    g.setRows(g.rows() + static_cast<int>(k));
    for (long j = 0; j < k; ++j) {
      if (j > 0) {
        // Repeated on each row because merging joins neighbouring cells with equal text, so a
        // chemistry shows its ID and description once beside its cells.
        g.setTextMatrix(r, 0, id);
        g.setTextMatrix(r, 1, description);
      }
      const std::string cell = ReadIniValue(s, std::to_string(j + 1), "", file);
      const size_t colon = cell.find(':');
      // Split at the first colon, so a model name may contain more of them. An entry with no colon
      // is reported but still takes its row, with both columns left empty.
      if (colon != std::string::npos) {
        g.setTextMatrix(r, 2, trim(cell.substr(0, colon)));
        g.setTextMatrix(r, 3, trim(cell.substr(colon + 1)));
      } else if (m_.dialogs) {
        m_.dialogs->msgBox("Cell: " + cell + "\r\nFailed to add to chemistry selection table",
                           ui::mb::kOkOnly | ui::mb::kInformation, "Syntax error in Chem.ini");
      }
      ++r;
    }
  }
  // Takes off the one row per chemistry reserved at the start, since the cells brought their own:
  // 7 rows less 2 leave the heading and 4 cells.
  g.setRows(std::max(1, g.rows() - static_cast<int>(n)));
  g.setMergeCells(ui::FlexGrid::MergeMode::RestrictColumns);
  g.setMergeCol(0, true);
  g.setMergeCol(1, true);
}

bool ChemControl::QueryDeviceInfo() {
  bool answered = true, refused = false;
  auto query = [this, &answered, &refused](uint16_t subcommand) {
    // A register the words cannot use is refused once, with its message, not per transfer.
    if (refused) return 0;
    // The subcommand is written to the register and the answer is then read from that same
    // register, both high byte first.
    const int32_t written =
        WriteI2CWord(m_, m_.gMacCmd, static_cast<uint8_t>(subcommand >> 8),
                     static_cast<uint8_t>(subcommand & 0xFF), gauge::kNormalAddress);
    refused = written == kShownFailure;
    uint8_t hi = 0, lo = 0;
    const int32_t read =
        refused ? written : ReadI2CWord(m_, m_.gMacCmd, hi, lo, gauge::kNormalAddress);
    // One failed transfer makes the whole query count as unanswered, even if the other word was
    // read.
    answered = answered && written == 0 && read == 0;
    return hi * 256 + lo;
  };
  m_.gDeviceType = hexWord4(query(gauge::sub::kDeviceType));
  const std::string h = hexWord4(query(gauge::sub::kFirmwareVersion));
  // The version's hex digits are read as decimal ones: 0x0110 gives "0110" and so 1 and 10. A pair
  // with a letter in it gives 0.
  m_.gFwVersion = {twoDigits(h.substr(0, 2)), twoDigits(h.substr(2, 2))};
  return answered;
}

void ChemControl::StartUp() {
  get<ui::Frame>("fCustomChem").setVisible(false);
  get<ui::CommandButton>("btnWriteChemistry").setEnabled(false);
  fs::setCurrentDirectory(m_.pluginFolder);
  m_.gStatusLabel = &get<ui::Label>("lblStatus");
  m_.gTargetInfo = m_sTargetInfo;
  if (m_.gHost) m_.gHost->I2CPower(0);
  get<ui::Image>("Image1").move(0, 0, surface().width(), surface().height());
  surface().setBackColor(ui::color::kWhite);
  InitGlobals();
  m_.gDeviceType = "0000";
  m_.gFwVersion = {0, 0};
  // Comes before the query, because a gauge in ROM mode cannot name itself.
  const bool leftRomMode = leaveFoundRomMode();
  if (QueryDeviceInfo()) CommunicationRestored(m_);
  m_sDevice = lastChars("000" + m_.gDeviceType, 4);
  // Two digits for each part, so that 1 and 10 give "0110", the form getDevicestring() splits
  // after its second character.
  m_sFwVersion = lastChars("0" + std::to_string(m_.gFwVersion[0]), 2) +
                 lastChars("0" + std::to_string(m_.gFwVersion[1]), 2);
  // A host that met the gauge in ROM mode could not name it; now the gauge names itself.
  if (leftRomMode && m_sTargetInfo.empty()) {
    getDevicestring();
    m_sTargetInfo = m_.gDeviceKey;
    // Back to dots, the form in which a host gives the target; InitENCR_XCFG() turns them into
    // underscores again.
    std::replace(m_sTargetInfo.begin(), m_sTargetInfo.end(), '_', '.');
    m_.gTargetInfo = m_sTargetInfo;
  }
  // The text is cut by position, for a device number of three digits: "550.1.10" shows device 550
  // and version 1.10.
  get<ui::Label>("lblDeviceInfo")
      .setCaption(
          "Device :" + m_sTargetInfo.substr(0, std::min<size_t>(3, m_sTargetInfo.size())) +
          " Version :" + (m_sTargetInfo.size() > 4 ? m_sTargetInfo.substr(4) : std::string()));
  InitScreen();
  InitENCR_XCFG();
  InitChemistry();
  wheel_.HookWheel(surface().hwnd());
  // Offered last, when the device key, the description's name and the list are in place.
  if (leftRomMode) offerNewestBackup();
}

void ChemControl::onShow() {
  // The services are set before StartUp(), which uses the host and the dialogs. The module keeps
  // plain pointers to this control's reporting, progress window and reader, so they are good only
  // while the control lives.
  m_.gHost = container().Parent();
  m_.clock = &container().clock();
  m_.dialogs = &container().dialogs();
  m_.reporting = &reporting_;
  m_.progress = &progress_;
  m_.reader = reader_.get();
  StartUp();
  surface().setBackColor(ui::color::kWhite);
}

// Undoes the hook set in StartUp(), for the same window.
void ChemControl::onTerminate() { wheel_.UnhookWheel(surface().hwnd()); }

}  // namespace kv::chem
