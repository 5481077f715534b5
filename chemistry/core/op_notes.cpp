#include "chemistry/core/op_notes.h"

#include "chemistry/core/chemistry_file.h"
#include "host/operation_recorder.h"
#include "platform/fs/files.h"
#include "platform/text/sha256.h"

namespace kv::chem {

void noteFile(ChemModule& m, const std::string& name, const std::string& path) {
  host::noteInput(m.gHost, name, path);
  if (auto bytes = fs::readFile(path))
    host::noteInput(m.gHost, name + "_sha256", text::sha256Hex(*bytes));
}

void noteChemistryFile(ChemModule& m, const std::string& file) {
  // Without a recording host the file is neither read nor hashed.
  if (!m.gHost || !m.gHost->recording()) return;
  noteFile(m, "file", file);
  ChemistryFile f;
  // A file that does not parse still leaves its path in the record, just without a Chem ID.
  if (ReadChemistryFile(m, file, f) == 0 && f.chemId)
    host::noteInput(m.gHost, "chem_id", chemIdText(*f.chemId));
  host::noteInput(m.gHost, "fast_programming", m.fastProgramming ? "1" : "0");
}

void noteCompanionFile(ChemModule& m, const std::string& file) {
  if (m.gHost && m.gHost->recording()) noteFile(m, "companion", file);
}

std::string lastToldOr(const ChemModule& m, const std::string& otherwise) {
  return m.lastTold.empty() ? otherwise : m.lastTold;
}

}  // namespace kv::chem
