// The custom chemistry frame of step 1B (a chemistry file whose Chem ID starts with 9) and
// reading the gauge's chemistry back into a file from the DFI panel.
#include <algorithm>
#include <filesystem>
#include <string>

#include "chemistry/core/description.h"
#include "chemistry/core/df_value.h"
#include "chemistry/core/ini_value.h"
#include "chemistry/core/op_notes.h"
#include "chemistry/core/programming.h"
#include "chemistry/core/template_match.h"
#include "chemistry/screens/chem_control.h"
#include "gauge/df_types.h"
#include "host/operation_recorder.h"
#include "platform/fs/files.h"

namespace kv::chem {
namespace {

namespace stdfs = std::filesystem;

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

// A Chem ID is judged as the gauge stores it: four hex digits, a custom one 9000 to 9FFF.
bool customChemId(const std::string& stored) {
  return stored.size() == 4 && stored[0] == '9' && gauge::holdsText(gauge::DFType::H2, stored);
}

const char* const kOnlyNine =
    "Only custom chemistries with CHEM ID's starting with 9 can be programmed from this screen";

std::string notCustom(const std::string& read, const std::string& stored) {
  if (read.empty() || read[0] != '9')
    return std::string(" Chem ID Read does not start with 9. ") + kOnlyNine;
  if (!gauge::holdsText(gauge::DFType::H2, stored))
    return " Chem ID Read " + read + " is not a Chem ID the gauge can store (four hex digits). " +
           kOnlyNine;
  return " Chem ID Read " + read + " is stored as " + stored + ", which does not start with 9. " +
         kOnlyNine;
}

bool under(const std::string& path, const std::string& folder) {
  std::error_code pathError, folderError;
  const stdfs::path p = stdfs::weakly_canonical(path, pathError);
  const stdfs::path f = stdfs::weakly_canonical(folder, folderError);
  if (pathError || folderError) return false;
  auto [fEnd, pAt] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return fEnd == f.end() && pAt != p.end();
}

std::string fileName(const std::string& path) { return stdfs::path(path).filename().string(); }

// The question a read-back asks before it writes where the user chose; empty when the name is
// new and outside the chemistry library.
std::string replaceQuestion(const std::string& file, const std::string& library) {
  const bool exists = fs::exists(file);
  if (under(file, library))
    return file + " is in the chemistry library: the chemistry list programs the files there. " +
           (exists ? "Replace the library's " + fileName(file) +
                         " with the chemistry read from this gauge?"
                   : "Write the chemistry read from this gauge into the library as " +
                         fileName(file) + "?");
  if (exists) return file + " already exists. Replace it with the chemistry read from this gauge?";
  return "";
}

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
  const std::string stored = chemIdText({"", id.value});
  if (customChemId(stored)) {
    get<ui::CommandButton>("btnWriteChemistry").setEnabled(true);
    get<ui::TextBox>("txtCustChFName").setText(chosen.fileName);
  } else {
    m_.dialogs->msgBox(notCustom(id.value, stored), ui::mb::kOkOnly, kTitle);
  }
}

// The same programming as the list's update: tables, Chem ID, the gauge's verify, all from the
// file chosen (and a companion only for what it cannot hold).
void ChemControl::writeCustom() {
  const std::string name = get<ui::TextBox>("txtCustChFName").text();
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
  note.setForeColor(r == 0 ? ui::color::kWindowText : ui::color::kRed);  // red is for trouble only
  note.setVisible(true);
  op.end(r == 0, r, r == 0 ? caption : lastToldOr(m_, caption));
  get<ui::CommandButton>("btnWriteChemistry").setEnabled(false);
}

void ChemControl::readChemFile() {
  ui::FileDialogResult chosen = container().dialogs().showOpen(chemDialog(m_.pluginFolder));
  if (chosen.error == ui::err::kDialogCancelled || chosen.fileName.empty()) return;
  const std::string question = replaceQuestion(chosen.fileName, m_.pluginFolder + "/Chemistry");
  if (!question.empty() &&
      m_.dialogs->msgBox(question, ui::mb::kYesNo | ui::mb::kExclamation | ui::mb::kDefaultButton2,
                         kTitle) != ui::mb::kYes)
    return;
  exclusive([&] { readBack(chosen.fileName); });
}

// The gauge's verify is asked first, of the flash as found: a chemistry that is not whole is
// never saved as a chemistry file.
void ChemControl::readBack(const std::string& file) {
  host::RecordedOperation op(m_.gHost, "chem-read-back");
  host::noteInput(m_.gHost, "file", file);
  auto fail = [&](const std::string& text) {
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
  const GaugeVerify verify = VerifyGaugeChemistry(m_);
  if (verify.status != 0) {
    fail(" Error verifying checksum of Read Chem File ");
    return;
  }
  if (verify.checked && !verify.whole) {
    fail(
        "The gauge's checksum verify failed: the gauge holds a chemistry that is not whole. "
        "Program the chemistry again before using the gauge. Nothing was written to " +
        file + ".");
    return;
  }
  if (Read_From_Device(m_, encr, "NB", name, file) != 0) {
    fail(" Error during Reading Chem file from Device ");
    return;
  }
  const std::string saved =
      "The chemistry was read from the device into " + file +
      (verify.checked
           ? " and verified."
           : ". This device keeps no chemistry checksum: the chemistry is not verified.");
  tellUser(m_, saved);
  noteFile(m_, "written", file);
  op.end(true, 0, saved);
}

}  // namespace kv::chem
