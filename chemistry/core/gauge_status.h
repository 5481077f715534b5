// The gauge's control status word, and what it says before anything is written: whether the
// gauge answers at all and whether it is sealed against data-flash writes.
#pragma once

#include <cstdint>

#include "chemistry/core/chem_module.h"

namespace kv::chem {

// Writes a subcommand to the control command; 0, or the failing transfer's status.
int32_t WriteControlSubcommand(ChemModule& m, uint16_t subcommand);
// The control word once the gauge has the answer to the subcommand just written: after a fixed
// pause, or as soon as the gauge answers when fast programming is on. 0, or the failing status.
int32_t ReadControlAnswer(ChemModule& m, uint8_t& msb, uint8_t& lsb);
// Sends the status subcommand and reads the word; 0, or the failing transfer's status.
int32_t ReadControlStatus(ChemModule& m, uint16_t& status);
// 0 when the gauge answers and takes writes; 999 after saying why not.
int32_t CheckGaugeTakesWrites(ChemModule& m);

}  // namespace kv::chem
