/*
 * Shows messages and loads parameter files through whatever interfaces the module was given.
 */
#include "chemistry/core/chem_module.h"

namespace kv::chem {

void tellUser(ChemModule& m, const std::string& text) {
  // Kept even without dialogs, so the text is not lost.
  m.lastTold = text;
  if (m.dialogs) m.dialogs->msgBox(text, ui::mb::kOkOnly, "kvChem_Tarn");
}

int32_t loadCfgQuietly(ChemModule& m, const std::string& path) {
  if (!m.reader) return host::CfgReader::kUnavailable;
  m.reader->ShowErrorMsgs(0);
  return m.reader->LoadCfgFile(path);
}

void unloadCfg(ChemModule& m) {
  if (m.reader) m.reader->UnloadCfgFile();
}

}  // namespace kv::chem
