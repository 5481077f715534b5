/*
 * Reads settings from INI files and builds the device key under which a target INI is looked up. A
 * lookup can also write: when it finds no value, a non-empty default goes into the file before it
 * is returned. targetIniRel passes empty defaults, so its two lookups add nothing to the host INI.
 */
#include "chemistry/core/ini_value.h"

#include "platform/ini/profile.h"

namespace kv::chem {
namespace {

constexpr size_t kBuffer = 60;

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

std::string ReadIniValue(const std::string& section, const std::string& key,
                         const std::string& defaultValue, const std::string& file) {
  // An entry that is present but blank counts as missing here and takes the default too.
  std::string value = ini::readString(section, key, "", file, kBuffer);
  if (!value.empty()) {
    size_t semi = value.find(';');
    return semi == std::string::npos ? value : trim(value.substr(0, semi));
  }
  // A failed write is ignored: the default is the answer all the same.
  if (!defaultValue.empty()) ini::writeString(section, key, defaultValue, file);
  return defaultValue;
}

std::string StripLeadingZeros(const std::string& text) {
  if (text.empty() || text[0] != '0') return text;
  if (text == "0" || text == "00") return "0";
  size_t nz = text.find_first_not_of('0');
  return nz == std::string::npos ? std::string() : text.substr(nz);
}

std::string secondDeviceKey(const ChemModule& m) {
  // The minor version always takes two digits: 1 gives "01", and 10 gives "010", cut to "10". Type
  // "0550" with version 1.10 becomes "550_1_10".
  std::string minor = "0" + std::to_string(m.gFwVersion[1]);
  return StripLeadingZeros(m.gDeviceType) + "_" +
         StripLeadingZeros(std::to_string(m.gFwVersion[0])) + "_" + minor.substr(minor.size() - 2);
}

std::string targetIniRel(ChemModule& m, const std::string& firstKey) {
  const std::string hostIni = m.hostFolder + "kvValmo.ini";
  std::string rel = ReadIniValue("Targets", firstKey, "", hostIni);
  if (rel.empty()) rel = ReadIniValue("Targets", secondDeviceKey(m), "", hostIni);
  return rel;
}

}  // namespace kv::chem
