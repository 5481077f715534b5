// Programming a chemistry into the gauge: its tables at the subclasses the device description
// names, its Chem ID, and the gauge's own checksum verify over the static chemistry data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chemistry/core/chem_module.h"
#include "chemistry/core/chemistry_file.h"

namespace kv::chem {

// Nothing is written unless the gauge answers, is not sealed, and the chemistry file holds
// every table the device needs with values their types hold. 0, 999 after its message, or the
// status of a failed data-flash access.
int32_t WriteChemistry(ChemModule& m, const std::string& chemFile, const std::string& encrFile);
// 0, 999, a failed access's status, or the reader's unload result.
int32_t WriteChemID(ChemModule& m, const std::string& chemFile);
// The last step of programming: writes the checksum of the tables just programmed from the file,
// then asks the gauge's verify. 0 when the gauge confirms the chemistry (or the device has
// nothing to verify); 999 or a failing status otherwise.
int32_t VerifyChemChecksum(ChemModule& m, const std::string& chemFile);

// What the gauge's own verify says of the chemistry its flash holds as found: nothing is written.
struct GaugeVerify {
  int32_t status = 0;    // a failure already shown (999 or a bus status), or 0
  bool checked = false;  // false: the device keeps no chemistry checksum
  bool whole = false;    // the verify's failure bit was clear
};
GaugeVerify VerifyGaugeChemistry(ChemModule& m);

// The chemistry an update of this device programs from the chosen file: every value the file
// holds, and from its companion only the split R_b tables the file lacks, when the companion
// agrees with the file on every table both hold. `files` lists the files values come from,
// the chosen one first. 0, or 999 after its message.
struct ChemistrySources {
  ChemistryFile values;
  std::vector<std::string> files;
};
int32_t ReadChemistryToProgram(ChemModule& m, const std::string& chemFile, bool split,
                               ChemistrySources& out);

// The companion file of a split-table device: the name less its last 5 characters + "_Rb2.chem".
std::string companionFile(const std::string& chemFile);

}  // namespace kv::chem
