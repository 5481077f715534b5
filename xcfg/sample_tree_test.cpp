// The sample installation: every parameter file loads and writes back identical, and the
// files hold what the plug-ins and the simulator look for.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"
#include "xcfg/model.h"

namespace kv::xcfg {
namespace {

namespace stdfs = std::filesystem;
const std::string kData = KV_SAMPLE_SOURCE;
// Built from kData, so it must stay below it: objects at namespace scope in one file are
// initialised in order of definition.
const std::string kChemistry = kData + "/Plugins/Chemistry";

// Searches all subdirectories and returns full paths. The iteration order is unspecified, so
// callers must not rely on it.
std::vector<std::string> parameterFiles() {
  std::vector<std::string> files;
  for (auto& e : stdfs::recursive_directory_iterator(kData)) {
    auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".encr" || ext == ".chem")) files.push_back(e.path());
  }
  return files;
}

// A failed load marks the test as failed but does not stop it, so callers still get a model back
// and go on.
Model load(const std::string& path) {
  auto r = loadFile(path);
  EXPECT_TRUE(r.ok) << r.error;
  return r.model;
}

// Returns the first item whose three names match exactly, or null. The pointer refers into the
// model, which must outlive it.
const Item* find(const Model& m, const std::string& cls, const std::string& sub,
                 const std::string& item, int* id = nullptr) {
  for (auto& c : m.classes)
    if (c.name == cls)
      for (auto& s : c.subclasses)
        if (s.name == sub)
          for (auto& i : s.items)
            if (i.name == item) {
              if (id) *id = s.id;
              return &i;
            }
  return nullptr;
}

// The values of items `first`..`first+count-1` of subclass `sub` of the named class.
std::vector<int> values(const Model& m, const std::string& cls, size_t sub, size_t first,
                        size_t count) {
  // Subclasses are chosen by position, not name. Values are read as decimal, so the caller must
  // start past items that hold hex text, such as Chem ID.
  for (auto& c : m.classes) {
    if (c.name != cls || c.subclasses.size() <= sub) continue;
    auto& items = c.subclasses[sub].items;
    // With first 1 and count 40 the subclass needs at least 41 items. Too few ends the search,
    // records a failure and gives an empty list.
    if (items.size() < first + count) break;
    std::vector<int> v;
    for (size_t i = first; i < first + count; ++i) v.push_back(std::stoi(items[i].value));
    return v;
  }
  ADD_FAILURE() << cls << " subclass " << sub << " has too few items";
  return {};
}

TEST(SampleTree, EveryParameterFileLoadsAndWritesBackIdentical) {
  auto files = parameterFiles();
  // Without a lower bound, an empty or misplaced tree would pass because the loop had nothing to
  // check.
  ASSERT_GE(files.size(), 10u);
  fs::TempDir dir;
  for (const auto& f : files) {
    Model m = load(f);
    std::string copy = dir.file("copy");
    ASSERT_FALSE(saveFile(copy, m));
    // Equal models show that no data is lost. Equal bytes, checked next, also show that the sample
    // files are already laid out as the writer lays them out.
    EXPECT_EQ(load(copy), m) << f;
    EXPECT_EQ(fs::readFile(copy).value(), fs::readFile(f).value())
        << f << " is not in the written form";
  }
}

// A split device keeps its R_b values in separate Hi and Lo tables, the other in a single R_b
// Table.
struct Device {
  std::string key, targetIni;
  bool split;
};

std::vector<Device> devices() {
  std::string hostIni = kData + "/kvValmo.ini";
  std::vector<Device> out;
  for (const char* key : {"550_1_10", "551_2_01"}) {
    std::string target = ini::readString("Targets", key, "", hostIni, 60);
    EXPECT_FALSE(target.empty()) << key;
    // The layout is set here by key, not read from the tree, so a device added to the list needs
    // its layout decided here too.
    out.push_back({key, kData + "/" + target, std::string(key) == "551_2_01"});
  }
  return out;
}

TEST(SampleTree, EachDeviceHasATargetIniAndADescription) {
  for (const Device& d : devices()) {
    std::string encr = ini::readString("DataFlash", "Defaults", "", d.targetIni, 60);
    ASSERT_FALSE(encr.empty()) << d.key;
    EXPECT_TRUE(fs::exists(kData + "/" + encr)) << encr;
    // The default of -1 lies outside 0 to 6, so a missing key fails the range check instead of
    // passing as a style.
    int style = ini::readInt("SoftwareCalibration", "CalStyle", -1, d.targetIni);
    EXPECT_GE(style, 0);
    EXPECT_LE(style, 6);
    EXPECT_EQ(ini::readInt("AutoDetect", "MA", -1, d.targetIni), 0);
    // The default differs from "0", so an absent key is told apart from logging that is switched
    // off.
    EXPECT_EQ(ini::readString("UILogging", "Log", "missing", d.targetIni, 60), "0");
    EXPECT_EQ(ini::readString("SoftwareCalibration", "CalDebug", "missing", d.targetIni, 60), "0");
  }
  EXPECT_EQ(ini::readString("File", "Name", "", kData + "/Plugins/kvCHEM.ini", 60), "kvCHEM.ini");
}

TEST(SampleTree, DescriptionsHoldEveryItemThePluginsLookFor) {
  struct Need {
    const char *cls, *sub, *item;
  };
  const Need common[] = {{"OCV Table", "OCVa Table", "Chem ID"},
                         {"OCV Table", "OCVa Table", "Voltage_a 0"},
                         {"OCV Table", "OCVb Table", "Voltage_b 0"},
                         {"Ra Table", "R_a0", "Cell0 R_a flag"},
                         {"Ra Table", "R_a0x", "xCell0 R_a flag"},
                         {"Gas Gauging", "OL Cfg", "Q Invalid MaxV"},
                         {"Gas Gauging", "OL Cfg", "Q Invalid MinV"},
                         {"Configuration", "Integrity Data", "Static Chem DF Checksum"}};
  for (const Device& d : devices()) {
    Model m = load(kData + "/" + ini::readString("DataFlash", "Defaults", "", d.targetIni, 60));
    for (const Need& n : common) EXPECT_TRUE(find(m, n.cls, n.sub, n.item)) << d.key << n.item;
    // Both directions are checked: a split device must have Hi and Lo and lack the single table,
    // and the other device the reverse.
    EXPECT_EQ(find(m, "R_b Hi Table", "R_b Hi Table", "R_b 0") != nullptr, d.split) << d.key;
    EXPECT_EQ(find(m, "R_b Lo Table", "R_b Lo Table", "R_b 0") != nullptr, d.split) << d.key;
    EXPECT_EQ(find(m, "R_b Table", "R_b Table", "R_b 0") != nullptr, !d.split) << d.key;
    std::map<int, bool> ids;
    for (auto& c : m.classes)
      for (auto& s : c.subclasses) {
        // The first lookup of an ID inserts false, and the next line sets it to true, so a second
        // subclass with the same ID fails. IDs must be unique across the whole description, not
        // just within a class.
        EXPECT_FALSE(ids[s.id]) << d.key << ": subclass ID " << s.id << " used twice";
        ids[s.id] = true;
      }
    for (int id : {64, 104, 105}) EXPECT_TRUE(ids[id]) << d.key << ": no subclass " << id;
  }
}

// 255 minus nothing: the sum of both bytes of every chemistry value, as the gauge verifies it.
std::string chemChecksum(const Model& m, bool split) {
  // Takes the low 16 bits and adds their two bytes: 3000 is 0x0BB8, giving 11 + 184 = 195. The
  // mask makes negative values work as two's complement, so -2 becomes 0xFFFE and gives 509.
  auto both = [](int v) { return ((v & 0xFFFF) >> 8) + (v & 0xFF); };
  std::string id = find(m, "OCV Table", "OCVa Table", "Chem ID")->value;
  // Chem ID is hex text, unlike the other values: "1210" is 0x1210 and adds 18 + 16 = 34. The min
  // keeps the padding length from wrapping below zero when the ID is longer than four digits.
  int sum = both(std::stoi(std::string(4 - std::min<size_t>(4, id.size()), '0') + id, nullptr, 16));
  // Starts at item 1 because Chem ID is already in the sum.
  std::vector<int> all = values(m, "OCV Table", 0, 1, 40);
  auto add = [&](std::vector<int> v) { all.insert(all.end(), v.begin(), v.end()); };
  add(values(m, "OCV Table", 1, 0, 40));
  // The split layout contributes 30 resistances, the single one 15.
  if (split) {
    add(values(m, "R_b Hi Table", 0, 0, 15));
    add(values(m, "R_b Lo Table", 0, 0, 15));
  } else {
    add(values(m, "R_b Table", 0, 0, 15));
  }
  all.push_back(std::stoi(find(m, "Gas Gauging", "OL Cfg", "Q Invalid MaxV")->value));
  all.push_back(std::stoi(find(m, "Gas Gauging", "OL Cfg", "Q Invalid MinV")->value));
  for (int v : all) sum += both(v);
  char hex[8];
  // Only the low 15 bits are kept. 113 values of up to 510 each can reach 57630, or 0xE11E, which
  // would be written as 611E.
  std::snprintf(hex, sizeof hex, "%04X", sum & 0x7FFF);
  return hex;
}

TEST(SampleTree, AFreshGaugePassesItsChemistryVerify) {
  for (const Device& d : devices()) {
    Model m = load(kData + "/" + ini::readString("DataFlash", "Defaults", "", d.targetIni, 60));
    // The comparison is between texts, so the stored checksum must have four upper-case hex digits
    // with leading zeros.
    EXPECT_EQ(find(m, "Configuration", "Integrity Data", "Static Chem DF Checksum")->value,
              chemChecksum(m, d.split))
        << d.key;
  }
}

TEST(SampleTree, ChemistryListNamesFilesWithPlausibleTables) {
  std::string chemIni = kChemistry + "/Chem.ini";
  EXPECT_EQ(ini::readString("File", "Name", "", chemIni, 60), "Chem.ini");
  int n = ini::readInt("Chemistry", "NumChemFiles", 0, chemIni);
  ASSERT_GE(n, 5);
  bool noCells = false, threeCells = false;
  for (int i = 1; i <= n; ++i) {
    // Sections are numbered from 1, so the first is "1_Chem".
    std::string section = std::to_string(i) + "_Chem";
    std::string id = ini::readString(section, "ChemID", "", chemIni, 60);
    int cells = ini::readInt(section, "NumKnownCells", 0, chemIni);
    // The list must include an entry with no known cells and one with three, so that both cases
    // occur in the sample.
    noCells |= cells == 0;
    threeCells |= cells == 3;
    for (int k = 1; k <= cells; ++k)
      EXPECT_NE(ini::readString(section, std::to_string(k), "", chemIni, 60).find(':'),
                std::string::npos);
    // Each listed ID needs two files, such as 1210.chem and 1210_Rb2.chem for an ID of 1210.
    for (bool split : {false, true}) {
      std::string file = kChemistry + "/" + id + (split ? "_Rb2.chem" : ".chem");
      Model m = load(file);
      // Stops the test if the item is absent, because the next line dereferences the result.
      ASSERT_TRUE(find(m, "OCV Table", "OCVa Table", "Chem ID")) << file;
      EXPECT_EQ(find(m, "OCV Table", "OCVa Table", "Chem ID")->value, id) << file;
      for (auto table : {values(m, "OCV Table", 0, 1, 40), values(m, "OCV Table", 1, 0, 40)})
        for (size_t k = 1; k < table.size(); ++k)
          EXPECT_GT(table[k], table[k - 1]) << file << ": OCV must rise with charge";
      // Item 0 is skipped, as it is the flag and not a resistance.
      auto resistances = values(m, "Ra Table", 0, 1, 15);
      // The _Rb2 file is read at the second subclass of R_b Table, whereas a split device
      // description has separate Hi and Lo classes.
      auto rb = split ? values(m, "R_b Table", 1, 0, 15) : values(m, "R_b Table", 0, 0, 15);
      resistances.insert(resistances.end(), rb.begin(), rb.end());
      for (int r : resistances) EXPECT_GT(r, 0) << file;
      EXPECT_TRUE(find(m, "Ra Table", "R_a0x", "xCell0 R_a flag")) << file;
      EXPECT_TRUE(find(m, "Gas Gauging", "OL Cfg", "Q Invalid MinV")) << file;
    }
  }
  EXPECT_TRUE(noCells);
  EXPECT_TRUE(threeCells);
}

TEST(SampleTree, ACustomChemistryAndTemplatesForEachLayout) {
  Model custom = load(kChemistry + "/9101.chem");
  EXPECT_EQ(find(custom, "OCV Table", "OCVa Table", "Chem ID")->value.front(), '9');

  // Each device matches exactly one notebook template: every entry is in its description.
  for (const Device& d : devices()) {
    Model dev = load(kData + "/" + ini::readString("DataFlash", "Defaults", "", d.targetIni, 60));
    int matches = 0;
    for (auto& e : stdfs::directory_iterator(kChemistry + "/NBTemplate")) {
      Model t = load(e.path());
      // Stays true only while every entry is found; after the first miss the && skips further
      // lookups. A template without items would match every device.
      bool all = true;
      for (auto& c : t.classes)
        for (auto& s : c.subclasses)
          for (auto& i : s.items) all = all && find(dev, c.name, s.name, i.name);
      matches += all;
    }
    // Zero matches would leave the device without a template, and two would make the choice
    // ambiguous.
    EXPECT_EQ(matches, 1) << d.key;
  }
  // This overload throws if the directory does not exist, which also fails the test.
  EXPECT_FALSE(stdfs::is_empty(kChemistry + "/HHTemplate"));
}

TEST(SampleTree, BuildStagesTheTree) {
  const std::string stage = KV_STAGE_DIR;
  EXPECT_TRUE(fs::exists(stage + "/kvValmo.ini"));
  EXPECT_TRUE(fs::isDirectory(stage + "/Plugins/Projects"));
  EXPECT_TRUE(fs::exists(stage + "/Plugins/libxCfgReader.so"));
  // Compares the staged copy with the source, so a stale stage fails here.
  EXPECT_EQ(fs::readFile(stage + "/Plugins/Chemistry/Chem.ini"),
            fs::readFile(kChemistry + "/Chem.ini"));
}

}  // namespace
}  // namespace kv::xcfg
