// The custom chemistry frame of step 1B (a chemistry file whose Chem ID starts with 9) and
// reading the gauge's chemistry back into a file from the DFI panel.
#include <string>
#include <utility>

#include "chemistry/core/description.h"
#include "chemistry/core/df_value.h"
#include "chemistry/core/ini_value.h"
#include "chemistry/core/op_notes.h"
#include "chemistry/core/programming.h"
#include "chemistry/core/template_match.h"
#include "chemistry/screens/chem_control.h"
#include "host/operation_recorder.h"
#include "platform/fs/files.h"

namespace kv::chem {
namespace {

const char* const kTitle = "kvChem_Tarn";

ui::FileDialogOptions chemDialog(const std::string& folder) {
  ui::FileDialogOptions o;
  o.filter = "Chem Files(*.chem)|*.chem|All Files (*.*)|*.*";
  o.defaultExt = "*.DFI";
  o.cancelError = true;
  o.initDir = folder;
  o.fileName = "*.chem";
  o.title = "Open chem File";
  o.pathMustExist = true;
  o.hideReadOnly = true;
  return o;
}

// The copy a split-table device reads its tables from: made for one write and gone after it,
// whichever way it ends. A companion the user already had is theirs: never overwritten, never
// removed.
class WorkingCopy {
 public:
  WorkingCopy(const std::string& from, std::string to)
      : to_(std::move(to)), made_(!fs::copyFile(from, to_, false)) {}
  ~WorkingCopy() {
    if (made_) fs::removeFile(to_);
  }
  WorkingCopy(const WorkingCopy&) = delete;
  WorkingCopy& operator=(const WorkingCopy&) = delete;

 private:
  std::string to_;
  bool made_;
};

}  // namespace

void ChemControl::connectCustomChemistry() {
  get<ui::CommandButton>("btnWriteCusChm").Click.connect(whenIdle([this] { selectCustomFile(); }));
  get<ui::CommandButton>("btnWriteChemistry").Click.connect(whenIdle([this] {
    exclusive([this] { writeCustom(); });
  }));
  get<ui::CommandButton>("btnRead_Chem").Click.connect(whenIdle([this] { readChemFile(); }));
}

void ChemControl::selectCustomFile() {
  ui::FileDialogOptions o = chemDialog(m_.pluginFolder);
  o.fileMustExist = true;
  ui::FileDialogResult chosen = container().dialogs().showOpen(o);
  if (chosen.error == ui::err::kDialogCancelled || chosen.fileName.empty()) return;
  // A new choice replaces the last one, written or not.
  get<ui::CommandButton>("btnWriteChemistry").setEnabled(false);
  get<ui::TextBox>("txtCustChFName").setText("");
  get<ui::TextBox>("txtChemIDRead").setText("");
  if (const int32_t st = reader_->LoadCfgFile(chosen.fileName)) {
    reader_->UnloadCfgFile();
    const std::string why = st == host::CfgReader::kUnavailable ? reader_->lastError()
                            : fs::exists(chosen.fileName)
                                ? "the reader cannot read it as a parameter file"
                                : "the file is not there";
    tellUser(m_, "Cannot load the chemistry file " + chosen.fileName + ": " + why + ".");
    return;
  }
  // Unloaded on every way out, a failure escaping to the handler's guard included.
  struct Unload {
    host::CfgReader* r;
    ~Unload() { r->UnloadCfgFile(); }
  } unload{reader_.get()};
  DataItem id;
  FindDataItem(m_, "OCV Table", "OCVa Table", "Chem ID", id, false);
  get<ui::TextBox>("txtChemIDRead").setText(id.value);
  if (!id.value.empty() && id.value[0] == '9') {
    get<ui::CommandButton>("btnWriteChemistry").setEnabled(true);
    get<ui::TextBox>("txtCustChFName").setText(chosen.fileName);
  } else {
    m_.dialogs->msgBox(
        " Chem ID Read does not start with 9. Only custom chemistries with CHEM ID's starting with "
        "9 "
        "can be programmed from this screen",
        ui::mb::kOkOnly, kTitle);
  }
}

// The same programming as the list's update: tables, Chem ID, the gauge's verify.
void ChemControl::writeCustom() {
  const std::string name = get<ui::TextBox>("txtCustChFName").text();
  const WorkingCopy copy(name, companionFile(name));
  host::RecordedOperation op(m_.gHost, "custom-write");
  m_.lastTold.clear();
  noteChemistryFile(m_, name);
  int32_t r = WriteChemistry(m_, name, m_sEncrFile);
  if (r == 0) r = WriteChemID(m_, name);
  if (r == 0) r = VerifyChemChecksum(m_, name);
  const std::string caption =
      r == 0 ? "Chemistry update is completed" : "Failed to update the chemistry";
  auto& note = get<ui::Label>("lblChemistry", 0);
  note.setCaption(caption);
  note.setVisible(true);
  op.end(r == 0, r, r == 0 ? caption : lastToldOr(m_, caption));
  get<ui::CommandButton>("btnWriteChemistry").setEnabled(false);
}

void ChemControl::readChemFile() {
  ui::FileDialogResult chosen = container().dialogs().showOpen(chemDialog(m_.pluginFolder));
  if (chosen.error == ui::err::kDialogCancelled || chosen.fileName.empty()) return;
  exclusive([&] { readBack(chosen.fileName); });
}

void ChemControl::readBack(const std::string& file) {
  host::RecordedOperation op(m_.gHost, "chem-read-back");
  host::noteInput(m_.gHost, "file", file);
  auto fail = [&](const char* text) {
    m_.dialogs->msgBox(text, ui::mb::kOkOnly, kTitle);
    op.end(false, kShownFailure, text);
  };
  if (reader_->LoadCfgFile(m_.hostFolder + m_sEncrFile) != 0) {
    fail("Cannot find the device .encr file");
    return;
  }
  std::string key = m_sTargetInfo;
  for (char& c : key)
    if (c == '.') c = '_';
  const std::string encr =
      ReadIniValue("DataFlash", "Defaults", "", m_.hostFolder + targetIniRel(m_, key));
  std::string name;
  if (Match_Template(m_, encr, "NB", name) == kShownFailure) {
    fail(" Error during Template Matching. Please get in touch with Orvel");
    return;
  }
  if (Read_From_Device(m_, encr, "NB", name, file) == 0) {
    if (VerifyChemChecksum(m_, file) != 0) {
      fail(" Error verifying checksum of Read Chem File ");
      return;
    }
    const std::string saved =
        "The chemistry was read from the device into " + file + " and verified.";
    tellUser(m_, saved);
    noteFile(m_, "written", file);
    op.end(true, 0, saved);
    return;
  }
  fail(" Error during Reading Chem file from Device ");
}

}  // namespace kv::chem
