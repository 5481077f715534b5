// Writing an image into the simulated gauge: what the gauge holds afterwards, what the user is
// asked and told, and what the backup keeps.
#include "chemistry/core/image_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "chemistry/core/flash_image.h"
#include "chemistry/core/testing/core_bench.h"
#include "gauge/commands.h"
#include "host/cfg_reader.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "sim/sim_gauge.h"

namespace kv::chem {
namespace {

constexpr uint8_t kMac = gauge::cmd::kControl;
constexpr uint8_t kOcvaTable = 120;  // a subclass the chemistry verify sums
const char* const kBackup = "0550_0110_backup_20261223T204500Z.dfi";

// Stands in for both the log and the progress bar, and keeps what each was given.
struct Recorder : ChemReporting, ChemProgress {
  void ReportCommError(int32_t) override {}
  void WriteUILog(const std::string& text) override {
    log.push_back(text);
    // Runs inside the logging call, so a test can step in while a transfer sequence is under way.
    if (onLog) onLog(text);
  }
  void DoProgress(const std::string&, const std::string&) override {}
  void SetProgress(int16_t value) override { values.push_back(value); }
  void StopProgress() override {}
  std::vector<std::string> log;
  std::vector<int> values;
  std::function<void(const std::string&)> onLog;
};

class ImageWriting : public CoreBench {
 protected:
  void wire() override {
    m.reporting = &rec;
    m.progress = &rec;
  }
  std::string held() {
    const auto& f = gauge->flash().image();
    return std::string(f.begin(), f.end()) + '\0';
  }
  // The image as another gauge of the same kind holds it, read through its ROM mode.
  std::string readFromAnotherGauge(const std::function<void(sim::SimGauge&)>& change) {
    auto other = sim::SimGauge::create(clock, description, {});
    change(*other);
    ChemModule otherModule = m;
    otherModule.gHost = other.get();
    otherModule.dialogs = nullptr;
    const std::string path = dir.file("other.dfi");
    EXPECT_EQ(SaveFlashImage(otherModule, path, kMac, key), 0);
    return fs::readFile(path).value_or("");
  }
  ImageWrite request(const std::string& image) {
    ImageWrite w;
    w.cmd = kMac;
    w.key = key;
    w.programRow = sim::kRomProgramRow;
    w.image = image;
    w.source = "/images/new.dfi";
    w.backupFolder = dir.file("Projects");
    w.backupName = kBackup;
    return w;
  }
  // Rows of `image` changed: every byte of each, so that any torn byte shows.
  static std::string changed(std::string image, std::initializer_list<int> rows) {
    for (int row : rows)
      for (int i = 0; i < 32; ++i) image[32 * row + i] = static_cast<char>(0xA0 + i + row);
    return image;
  }
  bool chemistryVerifies() {
    const uint8_t verify[] = {0x1B, 0x00};
    gauge->I2CWriteBlock(0x00, 2, verify, gauge::kNormalAddress);
    uint8_t status[2] = {};
    gauge->I2CReadBlock_(0x00, 2, status, gauge::kNormalAddress);
    return (status[1] & 0x80) == 0;
  }
  // Program-row commands the gauge received.
  static int programs(const std::vector<sim::Transaction>& log) {
    int n = 0;
    for (const auto& t : log)
      n += t.write && t.address == sim::kRomAddress && t.command == gauge::rom::kCommand &&
           t.bytes == std::vector<uint8_t>{sim::kRomProgramRow};
    return n;
  }
  // Calls `fault` on the gauge when the n-th row's data (1: the first) has gone on the bus.
  void onRowData(int n, std::function<void(sim::SimGauge&)> fault) {
    rec.onLog = [this, n, fault, seen = 0](const std::string& line) mutable {
      if (line.rfind("Write I2C Byte Array :Command :5 ", 0) == 0 && ++seen == n) fault(*gauge);
    };
  }

  Recorder rec;
  // The simulated gauge enters ROM mode with this pair and refuses others, as the test with a
  // wrong key shows.
  std::array<uint16_t, 2> key{0x0414, 0x3672};
};

TEST_F(ImageWriting, AnImageFromAnotherGaugeMakesTheFlashEqualAndTheChemistryVerify) {
  const std::string image = readFromAnotherGauge([](sim::SimGauge&) {});
  const std::uint8_t wrong[] = {0x12, 0x34};
  // Two bytes in one row are enough to break the chemistry verify. Checking that it fails first
  // gives the later success its meaning.
  gauge->poke(kOcvaTable, 10, {wrong[0], wrong[1]});
  ASSERT_FALSE(chemistryVerifies());
  const std::string before = held();
  dialogs.queueAnswer(ui::mb::kYes);

  EXPECT_EQ(WriteFlashImage(m, request(image)), 0);
  EXPECT_EQ(held(), image);
  EXPECT_TRUE(chemistryVerifies());
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  const auto shown = texts();
  ASSERT_EQ(shown.size(), 2u);
  const std::string backup = dir.file("Projects/") + kBackup;
  EXPECT_EQ(shown[0],
            "1 of the 32 data flash rows in the device differ from /images/new.dfi and will be "
            "programmed; the other rows stay as they are. The device's data flash as it is now "
            "was saved to " +
                backup + ". Program the device now?");
  EXPECT_EQ(shown[1], "Data flash programmed and verified: 1 of 32 rows written.");
  // The backup holds the poked bytes, not the image: it is the state before the write, faults
  // included.
  EXPECT_EQ(fs::readFile(backup).value_or(""), before) << "what the gauge held is kept";
  // All 96 steps are counted although a single row was programmed.
  EXPECT_EQ(rec.values.back(), 100);
  EXPECT_NE(std::find(rec.log.begin(), rec.log.end(),
                      " kvCHEM : Backup of the device data flash: " + backup),
            rec.log.end());
  EXPECT_NE(
      std::find(rec.log.begin(), rec.log.end(), " kvCHEM : Data flash write: 1 of 32 rows written"),
      rec.log.end());
}

TEST_F(ImageWriting, OnlyTheRowsThatDifferAreProgrammed) {
  // The cases run on one gauge, each starting from what the last one left. Their rows must not
  // overlap, since changed() would give a repeated row the bytes it already holds and it would not
  // be programmed. They cover no row at all, the first and last row, and neighbours with a lone
  // row.
  struct Case {
    std::initializer_list<int> rows;
    int asked;  // questions
  } cases[] = {{{}, 0}, {{0, 31}, 1}, {{4, 5, 6, 20}, 1}};
  for (const auto& c : cases) {
    const std::string image = changed(held(), c.rows);
    if (c.asked) dialogs.queueAnswer(ui::mb::kYes);
    // Drops the traffic of the earlier cases, so that only this write is counted.
    gauge->takeLog();
    EXPECT_EQ(WriteFlashImage(m, request(image)), 0);
    EXPECT_EQ(programs(gauge->takeLog()), static_cast<int>(c.rows.size()));
    EXPECT_EQ(held(), image);
    const auto shown = texts();
    // The closing message, plus the question when there was one.
    EXPECT_EQ(shown.size(), 1u + c.asked);
    EXPECT_EQ(shown.back(), "Data flash programmed and verified: " + std::to_string(c.rows.size()) +
                                " of 32 rows written.");
  }
}

TEST_F(ImageWriting, NoProgramsNothingAndLeavesRomMode) {
  const std::string before = held();
  dialogs.queueAnswer(ui::mb::kNo);
  gauge->takeLog();
  EXPECT_EQ(WriteFlashImage(m, request(changed(before, {3, 9}))), kShownFailure);
  EXPECT_EQ(programs(gauge->takeLog()), 0);
  EXPECT_EQ(held(), before);
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  EXPECT_EQ(texts().size(), 1u) << "the question only";
  // The backup is saved before the question, so it exists even after a No.
  EXPECT_TRUE(fs::exists(dir.file("Projects/") + kBackup));
}

TEST_F(ImageWriting, ABackupThatCannotBeSavedEndsTheWriteWithNothingWritten) {
  // writeFileAtomic returns an error that tests true on failure, hence ASSERT_FALSE. The plain
  // file makes creating the folder fail.
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("Projects"), "a file where the folder should be"));
  const std::string before = held();
  gauge->takeLog();
  EXPECT_EQ(WriteFlashImage(m, request(changed(before, {3}))), kShownFailure);
  EXPECT_EQ(programs(gauge->takeLog()), 0);
  EXPECT_EQ(held(), before);
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  const auto shown = texts();
  ASSERT_EQ(shown.size(), 1u) << "no question";
  // Only the start is compared, because the rest is the system's own error text.
  EXPECT_EQ(shown[0].rfind("The backup folder " + dir.file("Projects") + " cannot be made: ", 0),
            0u)
      << shown[0];
  EXPECT_NE(shown[0].find("Nothing was written."), std::string::npos);
}

TEST_F(ImageWriting, AnExistingFileIsNeverOverwrittenByABackup) {
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("Projects")));
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("Projects/") + kBackup, "someone's"));
  const std::string before = held();
  dialogs.queueAnswer(ui::mb::kNo);
  // The result does not matter here; declining is the shortest way past the backup.
  WriteFlashImage(m, request(changed(before, {1})));
  EXPECT_EQ(fs::readFile(dir.file("Projects/") + kBackup).value(), "someone's");
  EXPECT_EQ(fs::readFile(dir.file("Projects/0550_0110_backup_20261223T204500Z_2.dfi")).value_or(""),
            before);
}

TEST_F(ImageWriting, ARowThatWillNotProgramFailsAndTheRestoreBringsBackTheBackup) {
  const std::string before = held();
  // Row 2 is the first data write, so the second is row 7's first attempt. The fault is in place
  // before that row's checksum goes out. Three lost commits use up all three attempts, and none is
  // left to disturb the restore.
  onRowData(2, [](sim::SimGauge& g) { g.dropCommits(3); });  // row 7, and both of its retries
  // Answers are used up in order: Yes to programming, OK to the failure message, Yes to the
  // restore. Without the OK in between, the failure message would take the second Yes.
  dialogs.queueAnswer(ui::mb::kYes);
  dialogs.queueAnswer(ui::mb::kOk);
  dialogs.queueAnswer(ui::mb::kYes);

  EXPECT_EQ(WriteFlashImage(m, request(changed(before, {2, 7, 12}))), kShownFailure);
  EXPECT_EQ(held(), before) << "byte for byte";
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  const auto shown = texts();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[1],
            "Programming row 7 (0x40E0) failed: it read back different from the image 3 times. 1 "
            "of 32 rows were written.");
  EXPECT_EQ(shown[2], "Restore the backup " + dir.file("Projects/") + kBackup +
                          " to the device? It holds the data flash as it was before this write.");
  // Only row 2 has to go back: row 7 never changed and row 12 was never reached.
  EXPECT_EQ(shown[3], "The backup was restored and verified: 1 of 32 rows written.");
}

TEST_F(ImageWriting, APowerCycleMidWriteLeavesATornRowThatTheNextWriteRepairs) {
  const std::string before = held();
  const std::string image = changed(before, {3, 8});
  // Ten milliseconds into row 3's programming: the two checksum writes, then a probe every 5 ms.
  onRowData(1, [](sim::SimGauge& g) { g.armAfter(4, [](sim::SimGauge& h) { h.powerCycle(); }); });
  dialogs.queueAnswer(ui::mb::kYes);
  dialogs.queueAnswer(ui::mb::kOk);
  dialogs.queueAnswer(ui::mb::kNo);

  EXPECT_EQ(WriteFlashImage(m, request(image)), kShownFailure);
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  std::string torn = before;
  // Row 3 starts at byte 96. Cut off halfway through its 20 ms, it has its first 16 bytes new and
  // the other 16, from 112 on, at 0xFF.
  std::copy_n(image.begin() + 96, 16, torn.begin() + 96);
  std::fill_n(torn.begin() + 112, 16, '\xFF');
  EXPECT_EQ(held(), torn);
  auto shown = texts();
  ASSERT_EQ(shown.size(), 4u);
  // The message counts 0 rows although row 3 has changed, because only rows that read back right
  // are counted.
  EXPECT_EQ(shown[1],
            "Programming row 3 (0x4060) failed: the gauge did not answer within 1 s of programming "
            "it (status 772). 0 of 32 rows were written.");
  EXPECT_EQ(shown[3],
            "The backup was not restored. It is kept in " + dir.file("Projects/") + kBackup + ".");

  // The second write runs without the fault hook.
  rec.onLog = nullptr;
  dialogs.queueAnswer(ui::mb::kYes);
  EXPECT_EQ(WriteFlashImage(m, request(image)), 0);
  EXPECT_EQ(held(), image);
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  shown = texts();
  ASSERT_EQ(shown.size(), 2u);
  // The torn row matches neither the old flash nor the image, so the comparison picks it up with
  // no special handling.
  EXPECT_EQ(shown[0].rfind("2 of the 32 data flash rows", 0), 0u) << "the torn row, and row 8";
  EXPECT_EQ(fs::readFile(dir.file("Projects/0550_0110_backup_20261223T204500Z_2.dfi")).value_or(""),
            torn)
      << "the second backup keeps the torn row, the first one is kept";
}

TEST_F(ImageWriting, AStopRequestEndsTheWriteBetweenRowsAndTheRestoreStillRuns) {
  const std::string before = held();
  host::BusLease lease(gauge.get(), &m);
  // The request comes while row 2 is being sent. That row is still finished, and the stop takes
  // effect before row 3, although row 3 itself has nothing to program.
  onRowData(2, [](sim::SimGauge& g) { g.requestStop(); });
  dialogs.queueAnswer(ui::mb::kYes);
  dialogs.queueAnswer(ui::mb::kOk);
  dialogs.queueAnswer(ui::mb::kYes);

  EXPECT_EQ(WriteFlashImage(m, request(changed(before, {1, 2, 30}))), kShownFailure);
  EXPECT_EQ(held(), before);
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  const auto shown = texts();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[1],
            "The write was stopped on request before row 3 (0x4060). 2 of 32 rows were written.");
  // Rows 1 and 2 go back; row 30 was never touched.
  EXPECT_EQ(shown[3], "The backup was restored and verified: 2 of 32 rows written.");
}

TEST_F(ImageWriting, AGaugeThatDoesNotEnterRomModeGetsNothing) {
  const std::string before = held();
  ImageWrite w = request(changed(before, {1}));
  w.key = {0x1111, 0x2222};
  EXPECT_EQ(WriteFlashImage(m, w), kShownFailure);
  EXPECT_EQ(held(), before);
  // ROM mode is entered before the backup folder is made, so a refused key leaves nothing on disk.
  EXPECT_FALSE(fs::exists(dir.file("Projects")));
  EXPECT_EQ(texts(), std::vector<std::string>{
                         "The gauge did not enter ROM mode: check the full-access key and the "
                         "connection. Nothing was written."});
}

TEST_F(ImageWriting, AnImageThatCannotBelongToTheGaugeIsRefusedBeforeAnyRowIsProgrammed) {
  std::string why;
  auto layout = LayoutOfDescription(m, std::string(KV_SAMPLE_SOURCE) + "/kv550_1_10.encr", why);
  ASSERT_TRUE(layout) << why;
  auto other = xcfg::loadFile(std::string(KV_SAMPLE_SOURCE) + "/kv551_2_01.encr");
  ASSERT_TRUE(other.ok) << other.error;
  sim::SimConfig c551;
  c551.deviceType = 0x0551;
  c551.firmware = 0x0201;
  const auto gauge551 = sim::SimGauge::create(clock, other.model, c551);
  const auto& f551 = gauge551->flash().image();
  struct Case {
    std::string image, source, says;
  } cases[] = {
      {std::string(f551.begin(), f551.end()) + '\0', "/images/pack.dfi",
       "it holds data in row 17 (0x4220), where kv550_1_10.encr lays out no subclass"},
      {std::string(1024, '\xFF') + '\0', "/images/pack.dfi", "an erased data flash"},
      {changed(held(), {3}), "/images/0551_0201.dfi",
       "its name says it was saved from device 0551 firmware 0201"},
  };
  const std::string before = held();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    ImageWrite w = request(c.image);
    w.source = c.source;
    w.device = {"0550", "0110"};
    w.layout = layout;
    gauge->takeLog();
    EXPECT_EQ(WriteFlashImage(m, w), kShownFailure);
    EXPECT_EQ(programs(gauge->takeLog()), 0);
    EXPECT_EQ(held(), before);
    EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
    EXPECT_FALSE(fs::exists(dir.file("Projects"))) << "no backup of a write that never begins";
    const auto shown = texts();
    ASSERT_EQ(shown.size(), 1u) << "no question";
    EXPECT_EQ(shown[0].rfind("The file " + c.source +
                                 " is no image of the connected device (0550 firmware 0110): ",
                             0),
              0u)
        << shown[0];
    EXPECT_NE(shown[0].find(c.says), std::string::npos) << shown[0];
    EXPECT_TRUE(shown[0].ends_with(". Nothing was written.")) << shown[0];
  }
}

TEST_F(ImageWriting, AWriteThatCannotLeaveRomModeEndsWithOneBoxSayingSo) {
  const std::string image = changed(held(), {5});
  // The backup's 32 row reads, the programmed row's read-back, the verify's 32: then silence.
  rec.onLog = [this, seen = 0](const std::string& line) mutable {
    if (line.rfind("Read I2C Byte Array : Command :5 ", 0) == 0 && ++seen == 65) gauge->nackAll();
  };
  dialogs.queueAnswer(ui::mb::kYes);

  EXPECT_EQ(WriteFlashImage(m, request(image)), host::status::kNoAcknowledge);
  gauge->clearFaults();
  EXPECT_EQ(held(), image);
  const auto shown = texts();
  ASSERT_EQ(shown.size(), 2u) << shown.back();
  EXPECT_EQ(shown[1],
            "Data flash programmed and verified: 1 of 32 rows written, but the gauge did not leave "
            "ROM mode (status 772): it may still be in ROM mode. Power-cycle it before using it.");
}

TEST(ImageFiles, OnlyAThousandTwentyFiveBytesEndingInZeroAreAnImage) {
  EXPECT_EQ(imageFileProblem(std::string(1025, '\0')), "");
  // The 1024 bytes of flash alone are not enough: the closing byte is part of the format.
  EXPECT_EQ(imageFileProblem(std::string(1024, '\0')),
            "it has 1024 bytes, an image has 1025 (32 rows of 32 bytes and a closing 0x00)");
  EXPECT_EQ(imageFileProblem(std::string(1025, 'x')),
            "its last byte is 0x78, an image closes with 0x00");
}

TEST(ImageFiles, TheProgramRowCodeIsOneHexByte) {
  EXPECT_EQ(parseProgramRow("0A"), 0x0A);
  EXPECT_EQ(parseProgramRow("a"), 0x0A);
  EXPECT_EQ(parseProgramRow("ff"), 0xFF);
  // "100", "0x0A" and " 0A" are too long, while "G1" and "-1" pass the length check and fail in
  // the parsing, which takes neither a letter past F nor a sign.
  for (const char* bad : {"", "100", "0x0A", "G1", " 0A", "-1"})
    EXPECT_FALSE(parseProgramRow(bad)) << bad;
}

TEST(ImageFiles, TheBackupIsNamedByDeviceFirmwareAndUtcTime) {
  EXPECT_EQ(backupName("0550", "0110", false, {2026, 12, 23, 20, 45, 0}),
            "0550_0110_backup_20261223T204500Z.dfi");
  // Single digits show that each part of the time is padded with zeros.
  EXPECT_EQ(backupName("0551", "0201", true, {2027, 1, 2, 3, 4, 5}),
            "0551_0201_backup_20270102T030405Z.rom");
}

}  // namespace
}  // namespace kv::chem
