#include "chemistry/core/flash_image.h"

#include <gtest/gtest.h>

#include <functional>

#include "chemistry/core/df_value.h"
#include "chemistry/core/testing/core_bench.h"
#include "gauge/commands.h"
#include "host/host_device.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "sim/sim_gauge.h"

namespace kv::chem {
namespace {

constexpr uint8_t kMac = gauge::cmd::kControl;  // the simulated gauge's manufacturer access

// The UI log and the progress values the read produces.
struct Recorder : ChemReporting, ChemProgress {
  void ReportCommError(int32_t) override {}
  void WriteUILog(const std::string& text) override { log.push_back(text); }
  void DoProgress(const std::string&, const std::string&) override {}
  void SetProgress(int16_t value) override {
    values.push_back(value);
    // 96 comes with row 31 alone (31 * 100 / 32 = 96, row 30 gives 93). At that moment all rows
    // are read, but the file is not yet written and the gauge is still in ROM mode, so a fault set
    // here hits only the leaving.
    if (value == 96 && onLastRow) onLastRow();
  }
  void StopProgress() override {}
  std::vector<std::string> log;
  std::vector<int> values;
  std::function<void()> onLastRow;
};

class Image : public CoreBench {
 protected:
  void wire() override {
    m.reporting = &rec;
    m.progress = &rec;
  }
  // Whether a row's checksum bytes were written one after the other.
  static bool rowChecksumSent(const std::vector<sim::Transaction>& log, uint8_t lo, uint8_t hi) {
    for (size_t i = 0; i + 1 < log.size(); ++i)
      if (log[i].command == gauge::rom::kChecksumLow && log[i].bytes == std::vector<uint8_t>{lo} &&
          log[i + 1].command == gauge::rom::kChecksumHigh &&
          log[i + 1].bytes == std::vector<uint8_t>{hi})
        return true;
    return false;
  }
  Recorder rec;
  std::array<uint16_t, 2> key{0x0414, 0x3672};
};

TEST_F(Image, TheFileHoldsTheFlashAndAClosingZero) {
  std::string path = dir.file("0550_0110.dfi");
  // Longer than an image, so bytes left over from the old file would show in the size.
  // writeFileAtomic returns an error, hence false means it worked.
  ASSERT_FALSE(fs::writeFileAtomic(path, std::string(2000, 'x')));
  gauge->takeLog();
  EXPECT_EQ(SaveFlashImage(m, path, kMac, key), 0);
  std::string image = fs::readFile(path).value();
  ASSERT_EQ(image.size(), 1025u) << "no stale bytes after offset 1024";
  EXPECT_EQ(image.back(), '\0');
  const auto& flash = gauge->flash().image();
  EXPECT_EQ(std::string(flash.begin(), flash.end()), image.substr(0, 1024));
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  auto log = gauge->takeLog();
  // The checksum is the sum of command, address bytes and count: 0x07 + 0x00 + 0x40 + 0x20 = 0x67.
  // Row 5 adds 0xA0 to that and reaches 0x107, so it also proves the carry into the high byte.
  EXPECT_TRUE(rowChecksumSent(log, 0x67, 0x00)) << "row 0 from 0x4000";
  EXPECT_TRUE(rowChecksumSent(log, 0x07, 0x01)) << "row 5 from 0x40A0";
  EXPECT_TRUE(rowChecksumSent(log, 0x4A, 0x01)) << "row 31 from 0x43E0";
  std::vector<int> expected;
  // Progress is reported before the file is written and the gauge leaves ROM mode, so it ends at
  // 96 and never shows 100.
  for (int i = 0; i < 32; ++i) expected.push_back(i * 100 / 32);
  EXPECT_EQ(rec.values, expected);
  EXPECT_EQ(rec.values.back(), 96);
}

TEST_F(Image, AFailedRowReadWritesNoFileAndLeavesRomMode) {
  std::string path = dir.file("x.dfi");
  // The old contents must survive, because the path is not touched until every row has been read.
  ASSERT_FALSE(fs::writeFileAtomic(path, "old"));
  gauge->nackCommand(gauge::rom::kData, 3);  // the row and both of its retries
  EXPECT_EQ(SaveFlashImage(m, path, kMac, key), kShownFailure);
  EXPECT_EQ(fs::readFile(path).value(), "old");
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  EXPECT_EQ(dialogs.shown().back().text,
            "Cannot read the data flash from the device. No image file was written.");
}

TEST_F(Image, AStopRequestEndsTheReadOutOfRomModeWithNoFile) {
  std::string path = dir.file("x.dfi");
  host::BusLease lease(gauge.get(), &m);
  // Entering takes six writes and a row at least seven transfers, so the 60th falls within the
  // first eight rows. The request is noticed before the next row starts, not in the middle of one.
  gauge->armAfter(60, [](sim::SimGauge& g) { g.requestStop(); });
  EXPECT_EQ(SaveFlashImage(m, path, kMac, key), kShownFailure);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  EXPECT_EQ(dialogs.shown().back().text,
            "The image read was stopped on request. No image file was written.");
}

TEST_F(Image, TheKeyNeverReachesTheLogInTheClear) {
  ASSERT_EQ(SaveFlashImage(m, dir.file("k.dfi"), kMac, key), 0);
  int masked = 0;
  for (auto& line : rec.log) {
    if (line.find("Write") == std::string::npos) continue;  // the flash itself may hold anything
    // The log shows bytes in decimal. The two closing spaces belong to the pattern: without them,
    // 4 would also match 40 or 48.
    EXPECT_EQ(line.find("Data :4  "), std::string::npos) << line;    // 0x04 of 0x0414
    EXPECT_EQ(line.find("Data :20  "), std::string::npos) << line;   // 0x14
    EXPECT_EQ(line.find("Data :54  "), std::string::npos) << line;   // 0x36 of 0x3672
    EXPECT_EQ(line.find("Data :114  "), std::string::npos) << line;  // 0x72
    if (line.find("**") != std::string::npos) ++masked;
  }
  // Each key word is logged as two byte writes and one word line, so two words give 2 * 3 = 6. A
  // higher count would mean that masking went on after the key, for instance over the entry word.
  EXPECT_EQ(masked, 6) << "four byte writes and two word lines";
  EXPECT_FALSE(m.MaskLoggedData);
}

// The file is written; the caller's one last box says both (the panel's test shows it).
TEST_F(Image, AGaugeLeftInRomModeIsReturnedWithTheFileWritten) {
  rec.onLastRow = [&] { gauge->nackAll(); };
  EXPECT_EQ(SaveFlashImage(m, dir.file("r.dfi"), kMac, key), host::status::kNoAcknowledge);
  EXPECT_EQ(fs::readFile(dir.file("r.dfi")).value_or("").size(), 1025u);
  EXPECT_TRUE(dialogs.shown().empty()) << dialogs.shown().back().text;
}

TEST_F(Image, ARowWhoseParameterWriteIsNotAcknowledgedIsReadAgain) {
  const std::string path = dir.file("retried.dfi");
  // readRow stops at the refused write and never reads data for it; ReadRomRow then sends all
  // parameters again from the first.
  gauge->nackCommand(gauge::rom::kChecksumLow,
                     1);  // the checksum's low byte: the gauge executes nothing
  EXPECT_EQ(SaveFlashImage(m, path, kMac, key), 0);
  const auto& flash = gauge->flash().image();
  EXPECT_EQ(fs::readFile(path).value().substr(0, 1024), std::string(flash.begin(), flash.end()))
      << "no row of zeros";
  EXPECT_TRUE(dialogs.shown().empty());
}

// Leaving ROM mode writes the command and the two checksum bytes but no address, so it still works
// while all three attempts at row 0 fail.
TEST_F(Image, ARowThatCannotBeReadWritesNoFile) {
  const std::string path = dir.file("never.dfi");
  gauge->nackCommand(
      gauge::rom::kAddressHigh);  // every row's address, a command only ROM mode uses
  EXPECT_EQ(SaveFlashImage(m, path, kMac, key), kShownFailure);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  ASSERT_FALSE(dialogs.shown().empty());
  EXPECT_EQ(dialogs.shown().back().text,
            "Cannot read the data flash from the device. No image file was written.");
}

TEST_F(Image, LeavingRomModeIsTriedAgainBeforeTheWarning) {
  // A failed attempt to leave costs at least one refused transfer, so four refusals can spoil at
  // most four of the six attempts.
  rec.onLastRow = [&] { gauge->armAfter(0, [](sim::SimGauge& g) { g.nackAll(4); }); };
  EXPECT_EQ(SaveFlashImage(m, dir.file("left.dfi"), kMac, key), 0);
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  EXPECT_TRUE(dialogs.shown().empty()) << "a burst of lost transfers is no warning";
}

// The failure path still calls LeaveRomMode, whose first probe finds the gauge at its normal
// address and returns without writing or warning. That leaves exactly one message.
TEST_F(Image, AWrongKeyGetsNoImage) {
  EXPECT_EQ(SaveFlashImage(m, dir.file("y.dfi"), kMac, {0x1111, 0x2222}), kShownFailure);
  EXPECT_FALSE(fs::exists(dir.file("y.dfi")));
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(dialogs.shown()[0].text,
            "The gauge did not enter ROM mode: check the full-access key and the connection. No "
            "image file was written.")
      << "a gauge that answers at its normal address is not left in ROM mode";
}

// With fast programming the read waits for the gauge instead of pausing, and reads the same.
TEST_F(Image, TheFastReadMakesTheSameFileAsThePacedOne) {
  ASSERT_EQ(SaveFlashImage(m, dir.file("paced.dfi"), kMac, key), 0);
  // SaveFlashImage takes its pace from the module, so this flag is all that differs between the
  // two runs.
  m.fastProgramming = true;
  ASSERT_EQ(SaveFlashImage(m, dir.file("fast.dfi"), kMac, key), 0);
  EXPECT_EQ(fs::readFile(dir.file("fast.dfi")).value(),
            fs::readFile(dir.file("paced.dfi")).value());
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  EXPECT_TRUE(dialogs.shown().empty());
}

// The key words and the entry word are six one-byte writes; then the ROM address is probed.
TEST_F(Image, TheFastReadWaitsForAGaugeSlowToEnterRomMode) {
  m.fastProgramming = true;
  // The settled entry gives up after three probes. The polled one probes every 5 ms for up to 1000
  // ms, so ten refusals cost it only about 50 ms.
  gauge->armAfter(6, [](sim::SimGauge& g) { g.nackAll(10); });  // more than the paced checks
  EXPECT_EQ(SaveFlashImage(m, dir.file("slow.dfi"), kMac, key), 0);
  const auto& flash = gauge->flash().image();
  EXPECT_EQ(fs::readFile(dir.file("slow.dfi")).value().substr(0, 1024),
            std::string(flash.begin(), flash.end()));
  EXPECT_TRUE(dialogs.shown().empty());
}

// A comma counts as a space, and there must be exactly two words of at most four digits. Each has
// to be hex to its end: 04G4 fails because parsing stops at the G.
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
