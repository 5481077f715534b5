// Reading the chemistry a gauge holds back into a file: the one notebook template whose
// parameters the device has (and whose subclasses it does not extend), then every parameter
// of that template read from the gauge into a copy of the device description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chemistry/core/chem_module.h"

namespace kv::chem {

// 0 with the matching template's file name, or 999 after its message.
int32_t Match_Template(ChemModule& m, const std::string& encrPath, const std::string& kind,
                       std::string& templateName);
// Reads every parameter of the template from the gauge, then writes the file, which holds every
// table an update of that device programs (a split-table device's R_b tables too), so it needs
// no companion. Nothing is written unless every value was read. 0, 999 after its message, or a
// reader call's status.
int32_t Read_From_Device(ChemModule& m, const std::string& encrPath, const std::string& kind,
                         const std::string& templateName, const std::string& outPath);

// The progress after `done` + 1 of `total` parameters: 0 first, 100 last (and for a single one).
int16_t readProgress(size_t done, size_t total);

// The loaded file's items as "class,subclass,item", in class, subclass, item order.
std::vector<std::string> templateList(ChemModule& m);

}  // namespace kv::chem
