/*
 * Copies a chemistry file's tables out of the reader library into memory, then compares such
 * copies and sums their bytes. ReadChemistryFile() loads the file, finds each table by the name of
 * its first item and unloads it again; the other public functions work on the filled ChemistryFile
 * alone and need no reader. A table that is missing or too short becomes an empty one, which the
 * comparison skips and the checksum counts as nothing. The table lists hold pointers into the
 * ChemistryFile they are given, so it must outlive them.
 */
#include "chemistry/core/chemistry_file.h"

#include <cctype>

#include "chemistry/core/description.h"

namespace kv::chem {
namespace {

using gauge::DFType;

constexpr unsigned kChecksumBits = 0x7FFF;  // the gauge keeps 15 bits of the sum

// Where a table starts in a chemistry file, and how many values it has.
struct TablePlace {
  const char *cls, *sub, *first;
  int count;
};

// `count` values from the first item on, in the subclass that holds it; nothing when the
// file lacks them.
std::vector<ChemValue> readValues(ChemModule& m, const TablePlace& p) {
  DataItem f;
  if (FindDataItem(m, p.cls, p.sub, p.first, f, true) == kShownFailure) return {};
  // A table is taken whole or not at all: with the first item at 0 and a count of 40, fewer than
  // 40 items give an empty result.
  if (m.reader->GetNumData(f.cls, f.sub) < f.item + p.count) return {};
  std::vector<ChemValue> values;
  for (int32_t i = f.item; i < f.item + p.count; ++i)
    values.push_back({std::string(p.cls) + "." + p.sub + "." + GetDataName(m, f.cls, f.sub, i),
                      GetValueText(m, f.cls, f.sub, i)});
  return values;
}

// A chemistry read back from a split-table device keeps the names its description gives these
// tables; a chemistry file names them its own way.
std::vector<ChemValue> readEither(ChemModule& m, const TablePlace& own, const TablePlace& device) {
  std::vector<ChemValue> v = readValues(m, own);
  return v.empty() ? readValues(m, device) : v;
}

std::optional<ChemValue> readItem(ChemModule& m, const char* cls, const char* sub, const char* item,
                                  DataItem* place = nullptr) {
  DataItem f;
  if (FindDataItem(m, cls, sub, item, f, true) == kShownFailure) return std::nullopt;
  // Filled only when the item was found, so a caller's default place survives a missing item.
  if (place) *place = f;
  return ChemValue{std::string(cls) + "." + sub + "." + item, f.value};
}

// Two spellings of one value, such as "55" and "55 " or "ff" and "FF", are the same value.
std::string canonical(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
  // Text of blanks only has no first character to keep and becomes empty. For " ff " first is 1
  // and last is 2, so two characters are kept and become "FF".
  std::string t = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  // toupper() is undefined for negative values, which a plain char may hold; hence the cast.
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

std::string itemName(const ChemValue& v) {
  const size_t dot = v.name.rfind('.');
  return dot == std::string::npos ? v.name : v.name.substr(dot + 1);
}

std::optional<Disagreement> tableDisagreement(const ChemTable& a, const ChemTable& b) {
  // A table that only one file holds is no disagreement.
  if (!a.present() || !b.present()) return std::nullopt;
  // Lengths are compared first, so that the loop below can use one index for both tables.
  if (a.values.size() != b.values.size())
    return Disagreement{a.name, "its length", std::to_string(a.values.size()) + " values",
                        std::to_string(b.values.size()) + " values"};
  for (size_t i = 0; i < a.values.size(); ++i)
    if (canonical(a.values[i].text) != canonical(b.values[i].text))
      return Disagreement{a.name, itemName(a.values[i]), a.values[i].text, b.values[i].text};
  return std::nullopt;
}

}  // namespace

int32_t ReadChemistryFile(ChemModule& m, const std::string& path, ChemistryFile& out) {
  out = ChemistryFile{};
  out.path = path;
  // On a failed load the result holds the path and nothing else, and there is nothing to unload.
  if (int32_t st = loadCfgQuietly(m, path)) return st;
  DataItem id;
  out.chemId = readItem(m, "OCV Table", "OCVa Table", "Chem ID", &id);
  out.chemIdSubclass = id.subclassId;
  out.chemIdOffset = id.offset;
  out.ocva.values = readValues(m, {"OCV Table", "OCVa Table", "Voltage_a 0", 40});
  out.ocvb.values = readValues(m, {"OCV Table", "OCVb Table", "Voltage_b 0", 40});
  out.rb.values = readValues(m, {"R_b Table", "R_b Table", "R_b 0", 15});
  out.rbHi.values = readEither(m, {"R_b Table", "R_b_hi Table", "R_b 0", 15},
                               {"R_b Hi Table", "R_b Hi Table", "R_b 0", 15});
  out.rbLo.values = readEither(m, {"R_b Table", "R_b_lo Table", "R_b 0", 15},
                               {"R_b Lo Table", "R_b Lo Table", "R_b 0", 15});
  out.ra0.values = readValues(m, {"Ra Table", "R_a0", "Cell0 R_a flag", 16});
  out.ra0x.values = readValues(m, {"Ra Table", "R_a0x", "xCell0 R_a flag", 1});
  auto maxV = readItem(m, "Gas Gauging", "OL Cfg", "Q Invalid MaxV");
  auto minV = readItem(m, "Gas Gauging", "OL Cfg", "Q Invalid MinV");
  // Both limits or neither: the checksum takes index 0 for the maximum and index 1 for the
  // minimum.
  if (maxV && minV) out.limits.values = {*maxV, *minV};
  for (ChemTable* t :
       {&out.ocva, &out.ocvb, &out.rb, &out.rbHi, &out.rbLo, &out.ra0, &out.ra0x, &out.limits})
    t->source = path;
  // Only now, since every read above goes through the loaded file.
  unloadCfg(m);
  return 0;
}

std::optional<Disagreement> firstDisagreement(const ChemistryFile& a, const ChemistryFile& b) {
  // Compared as padded, so "123" and "0123" are the same ID; the message shows the texts as the
  // files have them.
  if (a.chemId && b.chemId && canonical(chemIdText(*a.chemId)) != canonical(chemIdText(*b.chemId)))
    return Disagreement{"OCVa Table", "Chem ID", a.chemId->text, b.chemId->text};
  // The order decides which difference is reported when there are several.
  const ChemTable ChemistryFile::*tables[] = {
      &ChemistryFile::ocva, &ChemistryFile::ocvb, &ChemistryFile::rb,   &ChemistryFile::rbHi,
      &ChemistryFile::rbLo, &ChemistryFile::ra0,  &ChemistryFile::ra0x, &ChemistryFile::limits};
  for (auto t : tables)
    if (auto d = tableDisagreement(a.*t, b.*t)) return d;
  return std::nullopt;
}

std::vector<const ChemTable*> tablesFor(const ChemistryFile& f, bool split) {
  if (split) return {&f.ocva, &f.ocvb, &f.rbHi, &f.rbLo, &f.ra0, &f.ra0x, &f.limits};
  return {&f.ocva, &f.ocvb, &f.rb, &f.ra0, &f.ra0x, &f.limits};
}

std::vector<const ChemTable*> summedTablesFor(const ChemistryFile& f, bool split) {
  if (split) return {&f.ocva, &f.ocvb, &f.rbHi, &f.rbLo, &f.limits};
  return {&f.ocva, &f.ocvb, &f.rb, &f.limits};
}

unsigned byteSum(DFType type, const std::string& text) {
  unsigned sum = 0;
  // Text that cannot be encoded adds nothing. As I2, "4660" is stored as 0x12 and 0x34 and adds 18
  // + 52 = 70.
  if (auto bytes = gauge::encodeText(type, text))
    for (uint8_t b : *bytes) sum += b;
  return sum;
}

std::string PadLeftZeros(const std::string& text, size_t length) {
  return text.size() >= length ? text : std::string(length - text.size(), '0') + text;
}

std::string chemIdText(const ChemValue& id) { return PadLeftZeros(id.text, 4); }

uint16_t StaticChemChecksum(const ChemistryFile& f, bool split, DFType maxType, DFType minType) {
  // A missing Chem ID counts as 0; "1210" adds 0x12 + 0x10 = 34.
  unsigned sum = f.chemId ? byteSum(DFType::H2, chemIdText(*f.chemId)) : 0;
  for (const ChemTable* t : summedTablesFor(f, split)) {
    // Comparing addresses works because the list points into this same f.
    const bool limits = t == &f.limits;
    for (size_t i = 0; i < t->values.size(); ++i)
      sum += byteSum(!limits ? DFType::I2 : i == 0 ? maxType : minType, t->values[i].text);
  }
  // Masked once at the end, which gives the same low 15 bits as masking at each step: 0x8001
  // becomes 0x0001.
  return static_cast<uint16_t>(sum & kChecksumBits);
}

}  // namespace kv::chem
