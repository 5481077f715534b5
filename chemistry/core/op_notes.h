// What the station's record keeps of a chemistry operation, told to the host's recorder: the
// files it took (name, SHA-256, Chem ID) and the message the user saw last.
#pragma once

#include <string>

#include "chemistry/core/chem_module.h"

namespace kv::chem {

// The chemistry file's name, its SHA-256 and the Chem ID it holds, and the setting's path.
void noteChemistryFile(ChemModule& m, const std::string& file);
// A file beside the chosen one whose values the update programs: its name and SHA-256.
void noteCompanionFile(ChemModule& m, const std::string& file);
// A file the operation reads or writes: its name and, when it exists, its SHA-256.
void noteFile(ChemModule& m, const std::string& name, const std::string& path);
// What the user was told last in this operation, or `otherwise` when nothing was shown.
std::string lastToldOr(const ChemModule& m, const std::string& otherwise);

}  // namespace kv::chem
