// Both plug-ins loaded in one host, as the window has them: while the chemistry update owns the
// bus, the calibration's scan does not talk to the gauge between its transfers.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "automation/script_runner.h"
#include "platform/fs/temp_dir.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;

// Commands only the calibration's scan sends.
bool scanCommand(uint8_t command) {
  return command == 0x08 || command == 0x0C || command == 0x0E || command == 0x2C ||
         command == 0x79 || command == 0x3A;
}

TEST(BusOwner, NoForeignTransferInsideAnUpdate) {
  fs::TempDir dir;
  stdfs::copy(KV_SAMPLE_SOURCE, dir.path(), stdfs::copy_options::recursive);
  for (const char* lib : {"libxCfgReader.so", "libkv52r280Cal.so", "libkvChem_Tarn.so"})
    stdfs::copy_file(std::string(KV_STAGE_PLUGINS) + "/" + lib,
                     dir.file(std::string("Plugins/") + lib));
  VirtualClock clock;
  std::ostringstream out;
  ScriptRunner runner(dir.path(), clock, out);
  std::string why;
  for (const char* line : {"device sim devtype=0550 fw=0110", "plugin cal", "show", "plugin chem",
                           "show", "click cmdChemistry(1)", "gridclick grdChemistry 4 3"})
    ASSERT_TRUE(runner.runLine(line, why)) << line << ": " << why;
  sim::SimGauge* gauge = runner.session()->simulator();
  gauge->takeLog();
  ASSERT_TRUE(runner.runLine("click cmdChemistry(2)", why)) << why;
  ASSERT_TRUE(
      runner.runLine("expect state lblChemistry(0) \"caption=Chemistry update is completed\"", why))
      << why;
  int foreign = 0;
  for (const auto& t : gauge->takeLog()) foreign += scanCommand(t.command);
  EXPECT_EQ(foreign, 0) << "scan transfers inside the update";

  ASSERT_TRUE(runner.runLine("wait 5", why)) << why;
  int scans = 0;
  for (const auto& t : gauge->takeLog()) scans += scanCommand(t.command);
  EXPECT_GT(scans, 0) << "the scan runs again once the update has ended";
}

}  // namespace
}  // namespace kv::app
