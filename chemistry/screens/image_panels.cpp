// The DFI and ROM panels: saving the gauge's data flash as an image file.
#include "chemistry/core/communication.h"
#include "chemistry/core/flash_image.h"
#include "chemistry/core/ini_value.h"
#include "chemistry/screens/chem_control.h"

namespace kv::chem {
namespace {

ui::FileDialogOptions imageDialog(const std::string& folder, bool rom) {
  ui::FileDialogOptions o;
  o.filter = rom ? "Data Flash Image Files(*.rom)|*.rom|All Files (*.*)|*.*"
                 : "Data Flash Image Files(*.dfi)|*.dfi|All Files (*.*)|*.*";
  o.defaultExt = rom ? "*.ROM" : "*.DFI";
  o.cancelError = true;
  o.initDir = folder;
  return o;
}

}  // namespace

void ChemControl::connectImagePanels() {
  get<ui::CommandButton>("cmdReadWriteDFI", 0).Click.connect(whenIdle([this] {
    readImage(false);
  }));
  get<ui::CommandButton>("cmdReadWriteDFI", 1).Click.connect(whenIdle([this] {
    imageDialog(m_.pluginFolder, false);  // the settings only: there is no programming path
    Pause(m_, 2.0f);
  }));
  get<ui::CommandButton>("cmdReadWriteROM", 0).Click.connect(whenIdle([this] { readImage(true); }));
}

void ChemControl::readImage(bool rom) {
  // The key is a setting: without a valid one nothing goes on the bus.
  auto key = parseFullAccessKey(
      ReadIniValue("Misc Globals", "FullAccessKey", "", m_.pluginFolder + "/kvCHEM.ini"));
  if (!key) {
    if (m_.dialogs)
      m_.dialogs->msgBox(
          "The full-access key is not set: kvCHEM.ini, section [Misc Globals], key FullAccessKey "
          "needs two hexadecimal words (for example FullAccessKey=1234 ABCD). The data flash was "
          "not read.",
          ui::mb::kOkOnly | ui::mb::kCritical, "kvChem_Tarn");
    return;
  }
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
  const int32_t st = SaveFlashImage(m_, file, m_.gMacCmd, key);
  progress_.StopProgress();
  if (!rom) {
    WriteUILog(m_, " kvCHEM : Read DFI from device clicked");
    Pause(m_, 2.0f);  // the gauge settles out of ROM mode before anyone talks to it
  }
  // Any status but 999 comes from leaving ROM mode, after the file was written.
  if (st != kShownFailure) tellUser(m_, "The data flash was saved to " + file + ".");
}

}  // namespace kv::chem
