// A short tour of what exists, with no window and no hardware: INI files, the virtual clock
// and its timers across midnight, a chemistry-style list in the grid control (merged, moved
// and sorted as the chemistry screen does it), and the sample installation read through the
// parameter-file reader library as the chemistry plug-in binds it.
#include <cstdio>
#include <string>

#include "host/cfg_reader.h"
#include "host/plugin_library.h"
#include "platform/clock/clock.h"
#include "platform/fs/files.h"
#include "platform/ini/profile.h"
#include "platform/ui/controls.h"
#include "platform/ui/flex_grid.h"

namespace {

using kv::ui::FlexGrid;

// A merged block shows its text in its top row only. For the three 1210 rows, row 1 prints the ID
// and rows 2 and 3 print "(merged)", because their range starts above them.
void printGrid(const FlexGrid& g) {
  for (int r = 0; r < g.rows(); ++r) {
    std::printf("  row %d:", r);
    for (int c = 0; c < g.cols(); ++c) {
      auto m = g.mergedRange(r, c);
      bool coveredFromAbove = m.top < r;
      std::printf(" | %-26s", coveredFromAbove ? "  (merged)" : g.textMatrix(r, c).c_str());
    }
    std::printf("\n");
  }
}

void iniTour(const std::string& folder) {
  std::printf("INI files\n");
  std::string file = folder + "/kvCHEM.ini";
  kv::ini::writeString("File", "Name", "kvCHEM.ini", file);
  kv::ini::writeString("Misc Globals", "MAC_ADDRESS", "0 ; rewritten at start-up", file);
  std::printf("  [File] Name = \"%s\"\n",
              kv::ini::readString("File", "Name", "", file, 60).c_str());
  // The default of -1 tells a missing key apart from the 0 written above.
  std::printf("  [Misc Globals] MAC_ADDRESS = \"%s\" (as an integer: %d)\n",
              kv::ini::readString("Misc Globals", "MAC_ADDRESS", "", file, 60).c_str(),
              kv::ini::readInt("Misc Globals", "MAC_ADDRESS", -1, file));
  std::printf("  missing key with default: \"%s\"\n",
              kv::ini::readString("Misc Globals", "Nope", "dflt", file, 60).c_str());
}

void clockTour() {
  std::printf("\nVirtual clock: a 2000 ms timer started at 23:59:55\n");
  // 82800 + 3540 + 55 = 86395, five seconds short of the 86400 of a full day.
  kv::VirtualClock clock(23 * 3600 + 59 * 60 + 55);
  kv::ClockTimer scan(clock, [&] {
    std::printf("  tick at %.1f s since midnight\n", clock.secondsSinceMidnight());
  });
  scan.setInterval(2000);
  scan.setEnabled(true);
  // Ticks fall due after 2, 4, 6 and 8 seconds, with midnight between the second and the third; a
  // fifth, at 10 seconds, lies beyond the run.
  clock.runFor(9000);
}

void gridTour() {
  std::printf("\nChemistry list: ID and Description merged over each chemistry's cells\n");
  kv::ui::WindowSystem windows;
  kv::ui::UserControl screen("UserContrlChem", windows, 0);
  auto& g = screen.add<FlexGrid>("grdChemistry");
  g.setFixedCols(0);
  g.setCols(4);
  g.setRows(6);
  // Row 0 is the heading. The table's size is repeated in setRows, setCols and the loops below, so
  // a new row or column has to be added in all of them.
  const char* rows[][4] = {{"ID", "Description", "Manufacturer", "Model"},
                           {"1210", "LiCoO2/graphite 2200mAh", "Norvane", "NV-18650A"},
                           {"1210", "LiCoO2/graphite 2200mAh", "Pelham Cellworks", "PC22H"},
                           {"1210", "LiCoO2/graphite 2200mAh", "Quillon", "Q18-22"},
                           {"315", "LiMn2O4/graphite 1500mAh", "Norvane", "NV-15M"},
                           {"4402", "LiFePO4/graphite 1100mAh", "Tarrow Energy", "TE26650F"}};
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 4; ++c) g.setTextMatrix(r, c, rows[r][c]);
  g.setMergeCells(FlexGrid::MergeMode::RestrictColumns);
  g.setMergeCol(0, true);
  g.setMergeCol(1, true);
  printGrid(g);

  std::printf("\nSorted by manufacturer (columns 2 and 3 moved to the front)\n");
  g.setMergeCol(0, false);
  g.setMergeCol(1, false);
  // The second move counts from the order the first one left. ID, Description, Manufacturer, Model
  // becomes Manufacturer, ID, Description, Model, and then Manufacturer, Model, ID, Description.
  g.setColPosition(2, 0);
  g.setColPosition(3, 1);
  // The sort takes its keys from the selected columns, here 0 to 1, so the selection has to be set
  // before setSort. Manufacturer decides first, then model: Norvane's NV-15M comes before its
  // NV-18650A.
  g.setCol(0);
  g.setColSel(1);
  g.setSort(FlexGrid::SortMode::GenericAscending);
  // Sorting has brought the two Norvane rows together, so this column now has equal neighbours to
  // merge.
  g.setMergeCol(0, true);
  printGrid(g);
}

void sampleTour() {
  const std::string host = KV_STAGE_DIR "/";
  std::printf("\nSample installation in %s\n", host.c_str());
  // Two lookups lead to the description: kvValmo.ini names the target file for the device, and
  // that file's [DataFlash] section names the parameter file. Both names are relative to the host
  // folder.
  std::string target = kv::ini::readString("Targets", "550_1_10", "", host + "kvValmo.ini", 60);
  std::string encr = kv::ini::readString("DataFlash", "Defaults", "", host + target, 60);
  std::printf("  device 550_1_10: target %s, description %s\n", target.c_str(), encr.c_str());

  kv::host::CfgReader reader(host + "Plugins/libxCfgReader.so",
                             [](const std::string& why) { std::printf("  %s\n", why.c_str()); });
  reader.ShowErrorMsgs(0);
  // Any status but 0 means nothing was loaded, so there is nothing to list or unload; the
  // remaining tour still runs.
  if (reader.LoadCfgFile(host + encr) != 0) return;
  for (int32_t c = 0; c < reader.GetNumClasses(); ++c) {
    std::string name;
    reader.GetClass(c, name);
    // Printed before the inner loop, which reuses `name` for the subclasses and overwrites it.
    std::printf("  class %-16s", name.c_str());
    for (int32_t s = 0; s < reader.GetNumSubClasses(c); ++s) {
      int32_t id = 0;
      reader.GetNextSubClass(c, s, id, name);
      std::printf(" %s (%d, %d items)", name.c_str(), id, reader.GetNumData(c, s));
    }
    std::printf("\n");
  }
  reader.UnloadCfgFile();
}

void pluginTour(const std::string& folder) {
  std::printf("\nPlug-in loader on a library that is not there\n");
  // The folder was freshly made and holds no Plugins directory, so opening fails. The result is
  // still an object, and it carries the reason.
  auto lib = kv::host::PluginLibrary::open(folder + "/Plugins/libkv52r280Cal.so");
  std::printf("  %s\n", lib->reason().c_str());
}

}  // namespace

int main() {
  // mkdtemp writes the unique suffix over the X's, so this must be a writable array; `folder`
  // points into it.
  char tmpl[] = "/tmp/kvdemo-XXXXXX";
  const char* folder = ::mkdtemp(tmpl);
  if (!folder) return 1;
  iniTour(folder);
  clockTour();
  gridTour();
  sampleTour();
  pluginTour(folder);
  // rmdir removes only an empty directory, so the INI file goes first. A tour that leaves another
  // file there needs its own removal here.
  kv::fs::removeFile(std::string(folder) + "/kvCHEM.ini");
  ::rmdir(folder);
  return 0;
}
