// INI values as the chemistry plug-in reads them everywhere: at most 59 characters, ";"
// starting a comment, and a missing value's non-empty default written back to the file.
#pragma once

#include <string>

#include "chemistry/core/chem_module.h"

namespace kv::chem {

std::string ReadIniValue(const std::string& section, const std::string& key,
                         const std::string& defaultValue, const std::string& file);

// "0550" -> "550"; "0" and "00" -> "0"; three zeros or more -> "".
std::string StripLeadingZeros(const std::string& text);

// The target INI of the connected device, relative to the host folder: the device key from
// TargetInfo first, then the one built from the queried device type and firmware version.
std::string targetIniRel(ChemModule& m, const std::string& firstKey);
std::string secondDeviceKey(const ChemModule& m);

}  // namespace kv::chem
