// The tour a newcomer sees without a display: sentences and results, no raw bus lines, and the
// host folder it was given left as it was.
#include "app/tour.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "platform/fs/temp_dir.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;

// runTour copies this folder again for itself, so whatever it writes must not show up here.
TEST(Tour, SaysEachStepAndItsResultAndLeavesTheHostFolderAlone) {
  fs::TempDir dir;
  const std::string host = dir.file("host");
  stdfs::copy(KV_SAMPLE_SOURCE, host, stdfs::copy_options::recursive);
  for (const char* lib : {"libxCfgReader.so", "libkv52r280Cal.so", "libkvChem_Tarn.so"})
    stdfs::copy_file(std::string(KV_STAGE_DIR) + "/Plugins/" + lib, host + "/Plugins/" + lib);
  std::ostringstream out;
  ASSERT_EQ(runTour(host, out), 0) << out.str();
  const std::string text = out.str();
  // 1.10 is firmware 0110, and 3920 mV with 27.5 degC are the simulated pack's true values, so
  // that line proves the calibration took effect. 1025 is 1024 bytes of flash and a closing zero.
  for (const char* said :
       {"It answers as device 0550 with firmware 1.10 (device key 550_1_10)",
        "The voltage scale went from 20451 to ", "The gauge now reads 3920 mV and 27.5 degC.",
        "The Chem ID went from 0100 to 0315", "the gauge's own checksum verify passed.",
        "Done: 1025 bytes", "nothing of yours changed"})
    EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
  // The runner prints such lines, but to the Tour's quiet stream.
  for (const char* raw : {"BUS status", "LOG t=", "STATUS word", "MSG style"})
    EXPECT_EQ(text.find(raw), std::string::npos) << raw;
  EXPECT_FALSE(stdfs::exists(host + "/Records")) << "no record of the tour in the user's folder";
}

// An empty folder copies without error, so the refusal has to come from a step ("That did not
// work") and not from the scratch copy ("The tour cannot start").
TEST(Tour, AFolderThatIsNoInstallationStopsAtTheFirstStepWithWhy) {
  fs::TempDir dir;
  std::ostringstream out;
  EXPECT_EQ(runTour(dir.path(), out), 1);
  EXPECT_NE(out.str().find("That did not work: "), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("The tour stopped there."), std::string::npos) << out.str();
}

}  // namespace
}  // namespace kv::app
