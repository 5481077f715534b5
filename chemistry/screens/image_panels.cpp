// The DFI and ROM panels: the gauge's data flash saved as an image file, and an image file
// programmed into it.
#include <charconv>
#include <filesystem>

#include "chemistry/core/communication.h"
#include "chemistry/core/flash_image.h"
#include "chemistry/core/image_write.h"
#include "chemistry/core/ini_value.h"
#include "chemistry/core/op_notes.h"
#include "chemistry/screens/chem_control.h"
#include "gauge/commands.h"
#include "host/operation_recorder.h"
#include "platform/fs/files.h"

namespace kv::chem {
namespace {

const char* const kTitle = "kvChem_Tarn";
constexpr std::size_t kLargestReadFile = 1 << 20;  // enough to say how wrong a file's size is
constexpr int32_t kSettleLimitMs = 2000;           // the settled read's pause, as a poll's bound
const std::string kBackupMark = "_backup_";

ui::FileDialogOptions imageDialog(const std::string& folder, bool rom) {
  ui::FileDialogOptions o;
  o.filter = rom ? "Data Flash Image Files(*.rom)|*.rom|All Files (*.*)|*.*"
                 : "Data Flash Image Files(*.dfi)|*.dfi|All Files (*.*)|*.*";
  o.defaultExt = rom ? "*.ROM" : "*.DFI";
  o.cancelError = true;
  o.initDir = folder;
  return o;
}

void refuse(ChemModule& m, const std::string& text) {
  if (m.dialogs) m.dialogs->msgBox(text, ui::mb::kOkOnly | ui::mb::kCritical, kTitle);
}

// The newest backup of the device in the folder, by the time its name keeps; empty when none.
std::string newestBackup(const std::string& folder, const DeviceId& device) {
  std::string newest;
  std::pair<std::string, long> newestTaken;  // the stamp, then "_N" of a name taken already
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    const auto named = deviceOfImageName(name);
    const size_t at = name.find(kBackupMark);
    if (!named || at == std::string::npos || named->type != device.type ||
        named->firmware != device.firmware || !e.is_regular_file(ec))
      continue;
    const std::string rest = e.path().stem().string().substr(at + kBackupMark.size());
    const size_t variant = rest.find('_');
    long n = 1;
    if (variant != std::string::npos)
      std::from_chars(rest.data() + variant + 1, rest.data() + rest.size(), n);
    const std::pair<std::string, long> taken{rest.substr(0, variant), n};
    if (newest.empty() || taken > newestTaken) {
      newestTaken = taken;
      newest = e.path().string();
    }
  }
  return newest;
}

}  // namespace

// A gauge that answers only at its ROM-mode address was left there, by an image write cut
// short: the user is offered to take it out (and then to restore its newest backup) before
// the device query meets its silence. True when it left ROM mode.
bool ChemControl::leaveFoundRomMode() {
  if (!m_.gHost || ProbeGauge(m_, gauge::kNormalAddress) == 0 ||
      ProbeGauge(m_, gauge::kRomAddress) != 0)
    return false;
  WriteUILog(m_, " kvCHEM : the gauge is in ROM mode");
  if (!m_.dialogs ||
      m_.dialogs->msgBox("The gauge is in ROM mode: it answers only at its ROM-mode address, as "
                         "after an image write that was cut short, and its data flash may be "
                         "half written. Leave ROM mode now?",
                         ui::mb::kYesNo | ui::mb::kExclamation, kTitle) != ui::mb::kYes)
    return false;
  return LeaveRomMode(m_, paceOf(m_)) == 0;
}

// After leaving ROM mode: the newest backup of this device, restored the way an image is
// written, checks, question and read verify included.
void ChemControl::offerNewestBackup() {
  const std::string folder = m_.pluginFolder + "/Projects";
  const std::string backup = newestBackup(folder, {m_sDevice, m_sFwVersion});
  if (backup.empty()) {
    tellUser(m_, "The gauge left ROM mode. No backup of this device (" + m_sDevice + " firmware " +
                     m_sFwVersion + ") is in " + folder +
                     ": check its data flash before using it.");
    return;
  }
  if (!m_.dialogs ||
      m_.dialogs->msgBox("The gauge left ROM mode. The newest backup of this device (" + m_sDevice +
                             " firmware " + m_sFwVersion + ") is " + backup +
                             ". Restore it to the device now?",
                         ui::mb::kYesNo | ui::mb::kQuestion, kTitle) != ui::mb::kYes)
    return;
  const bool rom = backup.ends_with(".rom");
  auto key = fullAccessKey("written");
  if (!key) return;
  auto code = programRowCode();
  if (!code) return;
  writeImageFile(backup, rom, *key, *code);
}

void ChemControl::connectImagePanels() {
  get<ui::CommandButton>("cmdReadWriteDFI", 0).Click.connect(whenIdle([this] {
    readImage(false);
  }));
  get<ui::CommandButton>("cmdReadWriteDFI", 1).Click.connect(whenIdle([this] {
    writeImage(false);
  }));
  get<ui::CommandButton>("cmdReadWriteROM", 0).Click.connect(whenIdle([this] { readImage(true); }));
  get<ui::CommandButton>("cmdReadWriteROM", 1).Click.connect(whenIdle([this] {
    writeImage(true);
  }));
}

// The key is a setting: without a valid one nothing goes on the bus.
std::optional<std::array<uint16_t, 2>> ChemControl::fullAccessKey(const char* notDone) {
  auto key = parseFullAccessKey(
      ReadIniValue("Misc Globals", "FullAccessKey", "", m_.pluginFolder + "/kvCHEM.ini"));
  if (!key)
    refuse(m_, std::string("The full-access key is not set: kvCHEM.ini, section [Misc Globals], "
                           "key FullAccessKey needs two hexadecimal words (for example "
                           "FullAccessKey=1234 ABCD). The data flash was not ") +
                   notDone + ".");
  return key;
}

// The program-row code belongs to the device: a gauge is never sent one its target INI does
// not name.
std::optional<uint8_t> ChemControl::programRowCode() {
  std::string device = m_sTargetInfo;
  for (char& c : device)
    if (c == '.') c = '_';
  const std::string rel = targetIniRel(m_, device);
  std::optional<uint8_t> code;
  if (!rel.empty())
    code = parseProgramRow(ReadIniValue("ROM Mode", "ProgramRow", "", m_.hostFolder + rel));
  if (!code)
    refuse(m_, "The ROM-mode program-row code is not set: " +
                   (rel.empty() ? "the target INI of " + device : rel) +
                   ", section [ROM Mode], key ProgramRow needs the device's program-row command "
                   "as a hexadecimal byte (for example ProgramRow=0A). The data flash was not "
                   "written.");
  return code;
}

void ChemControl::readImage(bool rom) {
  auto key = fullAccessKey("read");
  if (!key) return;
  ui::FileDialogOptions o = imageDialog(m_.pluginFolder, rom);
  o.title = rom ? "Save Data Flash Image to ROM File." : "Save Data Flash Image File";
  o.overwritePrompt = true;
  o.fileName = m_sDevice + "_" + m_sFwVersion + (rom ? ".rom" : ".dfi");
  ui::FileDialogResult chosen = container().dialogs().showSave(o);
  if (chosen.error == ui::err::kDialogCancelled || chosen.fileName.empty()) return;
  exclusive([&] { saveImage(chosen.fileName, rom, *key); });
}

// A failure is shown by the save itself; the success is said here.
void ChemControl::saveImage(const std::string& file, bool rom, const std::array<uint16_t, 2>& key) {
  progress_.DoProgress(
      "Reading DFI", rom ? "Saving DFI to a .ROM file." : "Saving data flash from device to file");
  host::RecordedOperation op(m_.gHost, rom ? "rom-read" : "dfi-read");
  m_.lastTold.clear();
  const int32_t st = SaveFlashImage(m_, file, m_.gMacCmd, key);
  progress_.StopProgress();
  if (!rom) {
    WriteUILog(m_, " kvCHEM : Read DFI from device clicked");
    // The gauge settles out of ROM mode before anyone talks to it.
    if (m_.fastProgramming)
      AwaitGauge(m_, gauge::kNormalAddress, kSettleLimitMs);
    else
      Pause(m_, 2.0f);
  }
  // Any status but 999 comes from leaving ROM mode, after the file was written: the one last
  // box says both.
  if (st == 0)
    tellUser(m_, "The data flash was saved to " + file + ".");
  else if (st != kShownFailure)
    tellUser(m_, "The data flash was saved to " + file +
                     ", but the gauge did not leave ROM mode (status " + std::to_string(st) +
                     "): " + kStillInRomMode);
  if (st != kShownFailure) noteFile(m_, "written", file);
  op.end(st == 0, st, lastToldOr(m_, "The data flash was not saved."));
}

// Every refusal comes before the bus is touched; the write itself says how it ended.
void ChemControl::writeImage(bool rom) {
  WriteUILog(
      m_, rom ? " kvCHEM : Write ROM to device clicked" : " kvCHEM : Write DFI to device clicked");
  auto key = fullAccessKey("written");
  if (!key) return;
  auto code = programRowCode();
  if (!code) return;
  ui::FileDialogOptions o = imageDialog(m_.pluginFolder, rom);
  o.title = rom ? "Open Data Flash Image ROM File" : "Open Data Flash Image File";
  o.fileMustExist = true;
  ui::FileDialogResult chosen = container().dialogs().showOpen(o);
  if (chosen.error == ui::err::kDialogCancelled || chosen.fileName.empty()) return;
  writeImageFile(chosen.fileName, rom, *key, *code);
}

void ChemControl::writeImageFile(const std::string& file, bool rom,
                                 const std::array<uint16_t, 2>& key, uint8_t code) {
  std::string why;
  auto bytes = fs::readRegularFile(file, kLargestReadFile, why);
  if (!bytes) {
    tellUser(m_, "Cannot read the file " + file + ": " + why + ". Nothing was written.");
    return;
  }
  if (why = imageFileProblem(*bytes); !why.empty()) {
    tellUser(m_,
             "The file " + file + " is not a data flash image: " + why + ". Nothing was written.");
    return;
  }
  // The image is checked against the device's own layout: without it, nothing is written.
  auto layout = LayoutOfDescription(m_, m_.hostFolder + m_sEncrFile, why);
  if (!layout) {
    tellUser(m_, "The image " + file + " cannot be checked against the connected device: " + why +
                     ". Nothing was written.");
    return;
  }
  ImageWrite w;
  w.device = {m_sDevice, m_sFwVersion};
  w.layout = std::move(layout);
  w.cmd = m_.gMacCmd;
  w.key = key;
  w.programRow = code;
  w.image = std::move(*bytes);
  w.source = file;
  w.backupFolder = m_.pluginFolder + "/Projects";
  w.backupName = backupName(m_sDevice, m_sFwVersion, rom, utcNow());
  exclusive([&] {
    progress_.DoProgress(rom ? "Writing ROM" : "Writing DFI",
                         rom ? "Programming a .ROM file into the device data flash."
                             : "Programming a .dfi file into the device data flash. A read "
                               "verify is made at the end.");
    host::RecordedOperation op(m_.gHost, rom ? "rom-write" : "dfi-write");
    m_.lastTold.clear();
    noteFile(m_, "file", w.source);
    const int32_t st = WriteFlashImage(m_, w);
    progress_.StopProgress();
    op.end(st == 0, st, lastToldOr(m_, "The write was declined: nothing was written."));
  });
}

}  // namespace kv::chem
