// Programming a chemistry into the gauge: its tables at the subclasses the device description
// names, its Chem ID, and the gauge's own checksum verify over the static chemistry data.
#pragma once

#include <cstdint>
#include <string>

#include "chemistry/core/chem_module.h"
#include "chemistry/core/chemistry_file.h"

namespace kv::chem {

// Nothing is written unless the gauge answers, is not sealed, and the chemistry file holds
// every table the device needs with values their types hold. 0, 999 after its message, or the
// status of a failed data-flash access.
int32_t WriteChemistry(ChemModule& m, const std::string& chemFile, const std::string& encrFile);
// 0, 999, a failed access's status, or the reader's unload result.
int32_t WriteChemID(ChemModule& m, const std::string& chemFile);
// 0 when the gauge confirms the chemistry (or the device has nothing to verify); 999 or a
// failing status otherwise.
int32_t VerifyChemChecksum(ChemModule& m, const std::string& chemFile);

// The companion file of a split-table device: the name less its last 5 characters + "_Rb2.chem".
std::string companionFile(const std::string& chemFile);

}  // namespace kv::chem
