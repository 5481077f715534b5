// What a chemistry file holds for programming: its tables, read into memory whole so that
// nothing is written before the file is known to be good, and the static chemistry checksum
// the gauge verifies over them, summed from the very bytes the gauge stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chemistry/core/chem_module.h"
#include "gauge/df_types.h"

namespace kv::chem {

struct ChemValue {
  std::string name;  // class.subclass.item, as the file names it
  std::string text;
};

struct ChemTable {
  std::string name;               // as messages name the table
  std::vector<ChemValue> values;  // empty when the file lacks the table or part of it
  std::string source;             // the file the values were read from
  bool present() const { return !values.empty(); }
};

struct ChemistryFile {
  std::string path;
  std::optional<ChemValue> chemId;
  int32_t chemIdSubclass = 0, chemIdOffset = 0;  // where the file itself puts the Chem ID
  ChemTable ocva{"OCVa Table", {}, {}};          // 40 values
  ChemTable ocvb{"OCVb Table", {}, {}};          // 40 values
  ChemTable rb{"R_b Table", {}, {}};             // 15 values, single-table devices
  ChemTable rbHi{"R_b_hi Table", {}, {}},
      rbLo{"R_b_lo Table", {}, {}};    // 15 each, split-table devices
  ChemTable ra0{"R_a0", {}, {}};       // the flag, then 15 values
  ChemTable ra0x{"R_a0x", {}, {}};     // only its flag is looked at
  ChemTable limits{"OL Cfg", {}, {}};  // Q Invalid MaxV, Q Invalid MinV
};

// Loads the file and reads every table it has; 0, or the reader's load status.
int32_t ReadChemistryFile(ChemModule& m, const std::string& path, ChemistryFile& out);

// A value two files hold differently, in the first table both hold on which they differ.
struct Disagreement {
  std::string table, item, first, second;  // first: the value in the first file
};
// Nothing when the two files agree on every table and the Chem ID they both hold.
std::optional<Disagreement> firstDisagreement(const ChemistryFile& a, const ChemistryFile& b);

// The tables a device of that layout is programmed with, in the order they are written.
std::vector<const ChemTable*> tablesFor(const ChemistryFile& f, bool split);
// The tables the gauge's static checksum covers besides the Chem ID.
std::vector<const ChemTable*> summedTablesFor(const ChemistryFile& f, bool split);

// The sum of the bytes the type stores for the text.
unsigned byteSum(gauge::DFType type, const std::string& text);
std::string PadLeftZeros(const std::string& text, size_t length);
// The Chem ID as it is written and summed: four hex digits.
std::string chemIdText(const ChemValue& id);
// The static chemistry checksum over the Chem ID, the OCV and R_b tables and the two limits,
// each limit summed as the type the device stores it as.
uint16_t StaticChemChecksum(const ChemistryFile& f, bool split, gauge::DFType maxType,
                            gauge::DFType minType);

}  // namespace kv::chem
