#include "chemistry/core/flash_image.h"

#include <gtest/gtest.h>

#include "chemistry/core/df_value.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace kv::chem {
namespace {

class Image : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = xcfg::loadFile(std::string(KV_SAMPLE_SOURCE) + "/kv550_1_10.encr");
    gauge = sim::SimGauge::create(clock, r.model, {});
    m.gHost = gauge.get();
    m.clock = &clock;
    m.dialogs = &dialogs;
  }
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  std::unique_ptr<sim::SimGauge> gauge;
  ChemModule m;
  fs::TempDir dir;
  std::array<uint16_t, 2> key{0x0414, 0x3672};
};

TEST_F(Image, TheFileHoldsTheFlashAndAClosingZero) {
  std::string path = dir.file("0550_0110.dfi");
  ASSERT_FALSE(fs::writeFileAtomic(path, std::string(2000, 'x')));
  gauge->takeLog();
  EXPECT_EQ(SaveFlashImage(m, path, 0x00, key), 0);
  std::string image = fs::readFile(path).value();
  ASSERT_EQ(image.size(), 1025u) << "no stale bytes after offset 1024";
  EXPECT_EQ(image.back(), '\0');
  const auto& flash = gauge->flash().image();
  EXPECT_EQ(std::string(flash.begin(), flash.end()), image.substr(0, 1024));
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  // Row 5 from 0x40A0 with checksum bytes 0x07 and 0x01.
  bool row5 = false;
  auto log = gauge->takeLog();
  for (size_t i = 0; i + 1 < log.size(); ++i)
    if (log[i].command == 0x64 && log[i].bytes == std::vector<uint8_t>{0x07} &&
        log[i + 1].bytes == std::vector<uint8_t>{0x01})
      row5 = true;
  EXPECT_TRUE(row5);
}

TEST_F(Image, AFailedRowReadWritesNoFileAndLeavesRomMode) {
  std::string path = dir.file("x.dfi");
  ASSERT_FALSE(fs::writeFileAtomic(path, "old"));
  gauge->nackCommand(0x05, 1);
  EXPECT_EQ(SaveFlashImage(m, path, 0x00, key), kShownFailure);
  EXPECT_EQ(fs::readFile(path).value(), "old");
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  EXPECT_EQ(dialogs.shown().back().text,
            "Cannot read the data flash from the device. No image file was written.");
}

TEST_F(Image, AWrongKeyGetsNoImage) {
  EXPECT_EQ(SaveFlashImage(m, dir.file("y.dfi"), 0x00, {0x1111, 0x2222}), kShownFailure);
  EXPECT_FALSE(fs::exists(dir.file("y.dfi")));
}

TEST(FullAccessKey, TwoHexWords) {
  EXPECT_EQ(parseFullAccessKey("0414 3672"), (std::array<uint16_t, 2>{0x0414, 0x3672}));
  EXPECT_EQ(parseFullAccessKey("0414,3672"), (std::array<uint16_t, 2>{0x0414, 0x3672}));
  EXPECT_FALSE(parseFullAccessKey(""));
  EXPECT_FALSE(parseFullAccessKey("0414"));
  EXPECT_FALSE(parseFullAccessKey("0414 3672 1"));
  EXPECT_FALSE(parseFullAccessKey("04G4 3672"));
  EXPECT_FALSE(parseFullAccessKey("12345 3672"));
}

}  // namespace
}  // namespace kv::chem
