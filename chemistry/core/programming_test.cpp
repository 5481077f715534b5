// Programming the sample chemistries into the simulated gauge, verified by the gauge itself.
#include "chemistry/core/programming.h"

#include <gtest/gtest.h>

#include "chemistry/core/df_value.h"
#include "chemistry/core/testing/core_bench.h"
#include "gauge/commands.h"
#include "host/host_device.h"
#include "host/operation_recorder.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/text/sha256.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace kv::chem {
namespace {

// Every value of the chemistry file, as the file says, against the simulator's flash.
void expectFlashHoldsTheFile(sim::SimGauge& gauge, const std::string& file, bool split);

class Programming : public CoreBench {
 protected:
  // A sample chemistry file with one item's value changed, written to the temporary folder.
  std::string edited(const char* id, const std::string& item, const std::string& value,
                     const char* name = "edited.chem") {
    std::string text = fs::readFile(chem(id)).value();
    const size_t at = text.find("item: " + item + ",");
    EXPECT_NE(at, std::string::npos) << item;
    size_t field = at;
    for (int comma = 0; comma < 3; ++comma) field = text.find(',', field) + 1;
    const size_t end = text.find(',', field);
    text.replace(field, end - field, " " + value);
    const std::string file = dir.file(name);
    EXPECT_FALSE(fs::writeFileAtomic(file, text));
    return file;
  }
  static int commits(const std::vector<sim::Transaction>& log) {
    int n = 0;
    for (const auto& t : log) n += t.write && t.command == gauge::cmd::kBlockChecksum;
    return n;
  }
  // How many transfers a whole update of `file` makes on a fresh gauge before the first one
  // after the commit of a block of `subclass`: the moment to strike at in the run that counts.
  int afterCommitOf(const std::string& file, int subclass) {
    EXPECT_EQ(update(file), 0);
    auto log = gauge->takeLog();
    remake();
    texts();
    int selected = -1;
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].write && log[i].command == gauge::cmd::kDataFlashSubclass)
        selected = log[i].bytes[0];
      if (log[i].write && log[i].command == gauge::cmd::kBlockChecksum && selected == subclass)
        return static_cast<int>(i) + 1;
    }
    ADD_FAILURE() << "no commit of subclass " << subclass;
    return 0;
  }
};

// Subclass 120 is the OCVa table with the Chem ID in its first word, 130 is R_a0 and 131 is R_a0x.
// The flag FFFF compares as -1 because word returns a signed value.
TEST_F(Programming, TheGaugeHoldsTheChemistryAndVerifiesIt) {
  EXPECT_EQ(update(chem("1210")), 0);
  EXPECT_TRUE(texts().empty()) << "a good update shows no box";
  EXPECT_EQ(word(120, 0), 0x1210);
  EXPECT_EQ(word(120, 2), 3000) << "Voltage_a 0";
  EXPECT_EQ(word(130, 0), 0x0055) << "the R_a flag";
  EXPECT_EQ(word(131, 0), -1) << "FFFF for R_a0x";
  EXPECT_EQ(word(131, 2), word(130, 2)) << "R_a0x gets the R_a0 values";
  EXPECT_FALSE(gauge->controlStatus() & gauge::status::kVerifyFailed);
}

TEST_F(Programming, AStopRequestEndsTheUpdateBetweenTwoBlocks) {
  host::BusLease lease(gauge.get(), &m);
  int64_t askedAt = -1;
  // The request arrives in the middle of the update, as when the window is closed while blocks are
  // being written. If the hook never ran, askedAt would still be -1 and the check on it below
  // would fail.
  gauge->armAfter(200, [&](sim::SimGauge& g) {
    askedAt = g.transferCount();
    g.requestStop();
  });
  EXPECT_EQ(update(chem("1210")), kShownFailure);
  const auto shown = texts();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(),
            "The update was stopped on request between two blocks: the gauge holds part of the "
            "new chemistry. Program it again before using the gauge.");
  ASSERT_GE(askedAt, 0);
  // The bound leaves room to finish the current block but not to go on with the rest of the
  // tables.
  EXPECT_LT(gauge->transferCount() - askedAt, 40) << "the block being written ends, no more";
  // WriteChemistry fails here, so update returns before it reaches WriteChemID.
  EXPECT_NE(word(120, 0), 0x1210) << "the Chem ID of the new chemistry was never written";
}

TEST_F(Programming, AThreeDigitChemIdIsWrittenAsFourDigits) {
  EXPECT_EQ(update(chem("315")), 0);
  EXPECT_EQ(word(120, 0), 0x0315);
}

TEST_F(Programming, ASplitTableDeviceTakesTheCompanionFile) {
  make(kSplitRb);
  EXPECT_EQ(update(chem("1210")), 0);
  EXPECT_GT(word(125, 0), word(126, 0)) << "R_b Hi and R_b Lo tables from 1210_Rb2.chem";
  EXPECT_FALSE(gauge->controlStatus() & gauge::status::kVerifyFailed);
}

// What an operation tells the station's record, for the files it names.
struct Notes : host::OperationRecorder {
  std::vector<std::pair<std::string, std::string>> inputs;
  void begin(const std::string&) override {}
  void input(const std::string& name, const std::string& value) override {
    inputs.emplace_back(name, value);
  }
  void value(const std::string&, const std::string&, const std::string&) override {}
  void verify(const std::string&, bool) override {}
  void end(bool, int32_t, const std::string&) override {}
  std::vector<std::string> named(const std::string& name) const {
    std::vector<std::string> v;
    for (auto& [n, value] : inputs)
      if (n == name) v.push_back(value);
    return v;
  }
};

// A file read back from a split-table device holds every table; a companion left beside it
// from an earlier read-back is not what the user chose.
TEST_F(Programming, ASplitDeviceProgramsTheChosenFileNotAnOldCompanion) {
  make(kSplitRb);
  const std::string file = edited("1210_Rb2", "Voltage_a 3", "3500", "mine.chem");
  ASSERT_FALSE(fs::copyFile(chem("1210_Rb2"), dir.file("mine_Rb2.chem"), true));
  Notes notes;
  gauge->setRecorder(&notes);
  {
    host::RecordedOperation op(gauge.get(), "chem-update");
    EXPECT_EQ(update(file), 0);
  }
  EXPECT_TRUE(texts().empty());
  EXPECT_EQ(word(120, 8), 3500) << "Voltage_a 3 as the chosen file has it";
  EXPECT_FALSE(gauge->controlStatus() & gauge::status::kVerifyFailed);
  EXPECT_TRUE(notes.named("companion").empty()) << "no value came from the companion";
}

// A file that cannot hold the split tables takes them, and only them, from its companion: each
// file the values came from is in the record with its SHA-256.
TEST_F(Programming, TheCompanionSuppliesOnlyTheSplitTablesAndIsRecorded) {
  make(kSplitRb);
  Notes notes;
  gauge->setRecorder(&notes);
  {
    host::RecordedOperation op(gauge.get(), "chem-update");
    EXPECT_EQ(update(chem("1210")), 0);
  }
  EXPECT_EQ(notes.named("companion"), std::vector<std::string>{chem("1210_Rb2")});
  EXPECT_EQ(notes.named("companion_sha256"),
            std::vector<std::string>{text::sha256Hex(fs::readFile(chem("1210_Rb2")).value())});
  EXPECT_EQ(word(125, 0), 69) << "R_b Hi from the companion";
}

// A companion that holds another value of a table the chosen file holds too is refused, with
// both files named, before anything is written.
TEST_F(Programming, ACompanionThatDisagreesWithTheChosenFileIsRefused) {
  struct Case {
    const char* item;
    const char* value;
    const char* says;
  };
  const Case cases[] = {
      {"Voltage_a 3", "3500", "OCVa Table (Voltage_a 3 is 3500 in edited.chem and 3496 in "},
      {"Chem ID", "1211", "OCVa Table (Chem ID is 1211 in edited.chem and 1210 in "},
      {"Q Invalid MaxV", "3900", "OL Cfg (Q Invalid MaxV is 3900 in edited.chem and 3853 in "},
      {"Cell0 R_a flag", "0056", "R_a0 (Cell0 R_a flag is 0056 in edited.chem and 0055 in "},
  };
  make(kSplitRb);
  const std::string companion = dir.file("edited_Rb2.chem");
  ASSERT_FALSE(fs::copyFile(chem("1210_Rb2"), companion, true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::string file = edited("1210", c.item, c.value);
    gauge->takeLog();
    EXPECT_EQ(WriteChemistry(m, file, ""), kShownFailure);
    EXPECT_EQ(texts(), std::vector<std::string>{
                           "Cannot program " + file + ": its companion " + companion +
                           ", which supplies the R_b_hi Table it lacks, holds another " + c.says +
                           "edited_Rb2.chem); make the two files agree or program a "
                           "file that holds every table. Nothing was written."});
    EXPECT_EQ(commits(gauge->takeLog()), 0);
  }
}

TEST_F(Programming, ASplitTableFileWithoutACompanionNamesWhatItLacks) {
  make(kSplitRb);
  const std::string file = dir.file("alone.chem");
  ASSERT_FALSE(fs::copyFile(chem("1210"), file, true));
  EXPECT_EQ(WriteChemistry(m, file, ""), kShownFailure);
  EXPECT_EQ(texts(),
            std::vector<std::string>{
                "Cannot program " + file +
                ": it has no complete R_b_hi Table, which this device needs, and there "
                "is no " +
                dir.file("alone_Rb2.chem") + " beside it to supply it. Nothing was written."});
}

// The gauge's verify is asked of the flash as found: a table changed behind the checksum stays
// a failure, and nothing is written to make it pass.
TEST_F(Programming, TheGaugesVerifyWritesNothing) {
  ASSERT_EQ(update(chem("1210")), 0);
  GaugeVerify v = VerifyGaugeChemistry(m);
  EXPECT_EQ(v.status, 0);
  EXPECT_TRUE(v.checked && v.whole);
  ASSERT_TRUE(gauge->poke(120, 10, {0x12, 0x34}));
  const auto before = gauge->flash().image();
  gauge->takeLog();
  v = VerifyGaugeChemistry(m);
  EXPECT_EQ(v.status, 0);
  EXPECT_TRUE(v.checked);
  EXPECT_FALSE(v.whole);
  EXPECT_EQ(commits(gauge->takeLog()), 0);
  EXPECT_TRUE(gauge->flash().image() == before);
  EXPECT_TRUE(texts().empty()) << "the caller says what it means for its operation";
}

TEST_F(Programming, AVerifyThatFailsSaysSo) {
  ASSERT_EQ(WriteChemistry(m, chem("1210"), ""), 0);
  ASSERT_EQ(WriteChemID(m, chem("1210")), 0);
  // The data in flash is correct at this point; the simulator is told to report failure, which
  // tests the reading of the answer by itself.
  gauge->failVerify(true);
  texts();
  EXPECT_EQ(VerifyChemChecksum(m, chem("1210")), kShownFailure);
  EXPECT_EQ(texts().back(),
            "Fuel Gauge Checksum Verify Command Returned Failure.  Chemistry Data is Corrupted!");
}

TEST_F(Programming, AChemistryFileWithoutRa0xIsRefusedBeforeAnyWrite) {
  std::string text = fs::readFile(chem("1210")).value();
  // The cut removes everything from R_a0x to the end of the file, the limits included. They are
  // added back below so that R_a0x is the one table missing.
  text = text.substr(0, text.find("  subclass: R_a0x"));
  text +=
      "\nclass: Gas Gauging\n  subclass: OL Cfg, 70\n    item: Q Invalid MaxV, 0, I2, 3800, 3800\n"
      "    item: Q Invalid MinV, 2, I2, 3700, 3700\n";
  std::string file = dir.file("cut.chem");
  ASSERT_FALSE(fs::writeFileAtomic(file, text));
  // Empties the log, so that the commits counted below belong to this call.
  gauge->takeLog();
  EXPECT_EQ(WriteChemistry(m, file, ""), kShownFailure);
  EXPECT_EQ(texts(), std::vector<std::string>{"Cannot program " + file +
                                              ": it has no complete R_a0x, which this device "
                                              "needs. Nothing was written."});
  EXPECT_EQ(commits(gauge->takeLog()), 0);
}

TEST_F(Programming, AChemistryFileThatDoesNotLoadFailsTheChemId) {
  EXPECT_EQ(WriteChemID(m, "/nonexistent.chem"), kShownFailure);
  EXPECT_EQ(texts(), std::vector<std::string>{"Cannot open the .chem file"});
}

TEST_F(Programming, ASealedGaugeIsRefusedBeforeAnyWrite) {
  // The gauge still answers when sealed, so the message must name the seal and not the connection.
  gauge->setSealed(true);
  gauge->takeLog();
  EXPECT_EQ(WriteChemistry(m, chem("1210"), ""), kShownFailure);
  EXPECT_EQ(texts(), std::vector<std::string>{
                         "The gauge is sealed: it does not accept data flash writes. Unseal it, "
                         "then update again. Nothing was written."});
  EXPECT_EQ(commits(gauge->takeLog()), 0);
}

// Three calls show the order of the checks. A silent gauge is reported as silent, also when the
// communication-failed flag is set; once it answers with the flag still set, the missing
// description is what gets reported.
TEST_F(Programming, AGaugeThatDoesNotAnswerIsSaidToNotAnswer) {
  const std::string silent =
      "The gauge does not answer. Check the connection and the power, then try again. Nothing "
      "was written.";
  gauge->nackAll();
  EXPECT_EQ(WriteChemistry(m, chem("1210"), ""), kShownFailure);
  EXPECT_EQ(texts(), std::vector<std::string>{silent});
  m.gCommFailed = true;  // and its description never located at start-up
  EXPECT_EQ(WriteChemistry(m, chem("1210"), ""), kShownFailure);
  EXPECT_EQ(texts(), std::vector<std::string>{silent}) << "not a data problem";
  gauge->clearFaults();
  EXPECT_EQ(WriteChemistry(m, chem("1210"), ""), kShownFailure);
  EXPECT_EQ(texts(), std::vector<std::string>{
                         "The device description was not located: the gauge did not answer when "
                         "the control was shown. Show the control again now that the gauge "
                         "answers. Nothing was written."});
}

TEST_F(Programming, ASplitDeviceWithoutTheSplitTablesIsRefusedBeforeAnyWrite) {
  make(kSplitRb);
  const std::string file = dir.file("single.chem"), companion = dir.file("single_Rb2.chem");
  ASSERT_FALSE(fs::copyFile(chem("1210"), file, true));
  ASSERT_FALSE(fs::copyFile(chem("1210"), companion, true));  // the single table only
  gauge->takeLog();
  EXPECT_EQ(WriteChemistry(m, file, ""), kShownFailure);
  EXPECT_EQ(texts(), std::vector<std::string>{"Cannot program " + companion +
                                              ": it has no complete R_b_hi Table, which this "
                                              "device needs. Nothing was written."});
  EXPECT_EQ(commits(gauge->takeLog()), 0);
}

TEST_F(Programming, AValueTheTypeCannotHoldIsRefusedBeforeAnyWrite) {
  // 40000 is above the I2 maximum of 32767, "12x" has text after its digits, and "inf" and "nan"
  // are floating-point words with no whole number behind them.
  for (const char* bad : {"abc", "40000", "inf", "nan", "12x"}) {
    const std::string file = edited("1210", "Voltage_b 3", bad);
    gauge->takeLog();
    EXPECT_EQ(WriteChemistry(m, file, ""), kShownFailure) << bad;
    EXPECT_EQ(texts(), std::vector<std::string>{"Cannot program " + file +
                                                ": OCV Table.OCVb Table.Voltage_b 3 is \"" + bad +
                                                "\", not a number an I2 value can hold. Nothing "
                                                "was written."})
        << bad;
    EXPECT_EQ(commits(gauge->takeLog()), 0) << bad;
  }
  // G is no hex digit. The Chem ID is checked as H2, after all the tables have passed.
  const std::string file = edited("1210", "Chem ID", "12G0");
  EXPECT_EQ(WriteChemistry(m, file, ""), kShownFailure);
  EXPECT_EQ(texts(), std::vector<std::string>{
                         "Cannot program " + file +
                         ": OCV Table.OCVa Table.Chem ID is \"12G0\", not a hex value an H2 "
                         "value can hold. Nothing was written."});
}

// 3100.6 must be rounded to 3101 both when it is written and when it is summed. If the two
// differed, the stored checksum would not match the flash and the gauge's verify would fail.
TEST_F(Programming, AFractionIsWrittenAndSummedAsTheSameWholeNumber) {
  const std::string file = edited("1210", "Voltage_a 0", "3100.6");
  EXPECT_EQ(update(file), 0);
  EXPECT_EQ(word(120, 2), 3101);
  EXPECT_TRUE(texts().empty()) << "no corrupted-chemistry message";
  EXPECT_FALSE(gauge->controlStatus() & gauge::status::kVerifyFailed);
}

TEST_F(Programming, ABlockTheGaugeDoesNotHoldFailsTheUpdateWithItsName) {
  // Sealing after twelve transfers lets the seal check pass and then makes the gauge refuse the
  // first block, which is why the message names subclass 120 block 0.
  gauge->armAfter(12, [](sim::SimGauge& g) { g.setSealed(true); });  // past the checks
  EXPECT_NE(WriteChemistry(m, chem("1210"), ""), 0);
  const auto shown = texts();
  ASSERT_FALSE(shown.empty());
  // Searching backwards from position 0 can match at the start alone, so this tests the beginning
  // of the message and leaves its ending open.
  EXPECT_EQ(shown.back().rfind("The gauge did not store data flash subclass 120 block 0: it holds "
                               "other bytes than were written",
                               0),
            0u)
      << shown.back();
}

// A commit that does not take, and a power loss while a block programs, late in the update
// where the gauge's own verify does not look (the R_a0 table): the gauge ends holding the file.
TEST_F(Programming, ADroppedCommitOrATornBlockIsWrittenAgain) {
  const int moment = afterCommitOf(chem("3318"), 130);
  gauge->armAfter(moment, [](sim::SimGauge& g) { g.dropCommits(1); });
  EXPECT_EQ(update(chem("3318")), 0);
  expectFlashHoldsTheFile(*gauge, chem("3318"), false);

  sim::SimConfig slow;
  slow.flashWriteMs = 800;  // longer than the pause after a commit
  make(kSingleRb, slow);
  const int probe = afterCommitOf(chem("3318"), 130);
  gauge->armAfter(probe, [](sim::SimGauge& g) { g.powerCycle(); });
  EXPECT_EQ(update(chem("3318")), 0);
  expectFlashHoldsTheFile(*gauge, chem("3318"), false);
  EXPECT_TRUE(texts().empty());
}

TEST_F(Programming, AStatusReadThatDeliversNothingIsNoPassedVerify) {
  // A complete update first, so that the flash is good and the second verify can fail for no other
  // reason than the faults set below.
  ASSERT_EQ(update(chem("1210")), 0);
  gauge->takeLog();
  ASSERT_EQ(VerifyChemChecksum(m, chem("1210")), 0);
  auto log = gauge->takeLog();
  // Finds the first read of the control register in a normal verify. Its index equals the number
  // of transfers before it, so the fault armed with that number hits this very read.
  size_t statusRead = 0;
  while (!(!log[statusRead].write && log[statusRead].command == gauge::cmd::kControl)) ++statusRead;
  gauge->failVerify(true);
  // The gauge would report a failed verify, but the read delivers no bytes. Code that ignored this
  // would find zeros, with no failure flag set, and call it a pass.
  gauge->armAfter(static_cast<int>(statusRead), [](sim::SimGauge& g) { g.shortReads(0); });
  EXPECT_NE(VerifyChemChecksum(m, chem("1210")), 0);
  const auto shown = texts();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(),
            "Cannot read the gauge's answer to the checksum verify: the chemistry is not "
            "verified.");
}

// A value adds to the checksum the bytes the gauge stores for it, whatever the text looks like.
TEST(ProgrammingHelpers, SumsAndNames) {
  using gauge::DFType;
  // Each sum adds the two stored bytes: 3101 is 0x0C1D, so 0x0C + 0x1D = 41. -40000 is held at
  // -32768, which is 0x8000, and text that is no finite number adds 0.
  struct {
    DFType type;
    const char* text;
    unsigned sum;
  } cases[] = {{DFType::H2, "9100", 0x91 + 0x00},
               {DFType::I2, "-1", 0xFF + 0xFF},
               {DFType::I2, "3100.6", 0x0C + 0x1D},  // 3101, as written
               {DFType::I2, "40000", 0x7F + 0xFF},   // clamped as written, not wrapped
               {DFType::I2, "-40000", 0x80 + 0x00},
               {DFType::I2, "inf", 0},
               {DFType::I2, "abc", 0}};
  for (auto& c : cases) EXPECT_EQ(byteSum(c.type, c.text), c.sum) << c.text;
  EXPECT_EQ(chemIdText({"", "100"}), "0100");
  EXPECT_EQ(PadLeftZeros("100", 4), "0100");
  EXPECT_EQ(companionFile("/x/my.chem"), "/x/my_Rb2.chem");
  EXPECT_EQ(companionFile("/x/my.data"), "/x/my_Rb2.chem") << "the last 5 characters go";
}

}  // namespace
}  // namespace kv::chem

namespace kv::chem {
namespace {

// Reads the file with the xcfg parser instead of the chemistry code's own reader, so a mistake in
// that reader cannot hide by appearing on both sides. Each value is compared with the word at its
// place in the simulator's flash.
void expectFlashHoldsTheFile(sim::SimGauge& gauge, const std::string& file, bool split) {
  auto r = xcfg::loadFile(file);
  ASSERT_TRUE(r.ok) << r.error;
  auto word = [&](int subclass, int offset) {
    uint8_t b[2] = {0, 0};
    gauge.flash().read(subclass, offset, b, 2);
    return static_cast<int16_t>(b[0] << 8 | b[1]);
  };
  auto cls = [&](const char* name) -> const xcfg::Class& {
    for (auto& c : r.model.classes)
      if (c.name == name) return c;
    // An unknown class is counted as a failure, and the first class stands in so that the function
    // can go on.
    ADD_FAILURE() << name;
    return r.model.classes.front();
  };
  // Compares n items, starting at index `first`, with words two bytes apart from offset0. For
  // OCVa, items 1 to 40 are expected at offsets 2 to 80 of subclass 120.
  auto values = [&](const xcfg::SubClass& s, size_t first, size_t n, int subclass, int offset0) {
    for (size_t k = 0; k < n; ++k)
      EXPECT_EQ(word(subclass, offset0 + 2 * int(k)), std::stoi(s.items[first + k].value))
          << s.name << " item " << first + k;
  };
  const auto& ocv = cls("OCV Table");
  // The file gives the ID as hex text. The cast makes IDs from 8000 upwards negative, as word
  // returns them.
  EXPECT_EQ(word(120, 0),
            static_cast<int16_t>(std::stoi(ocv.subclasses[0].items[0].value, nullptr, 16)));
  values(ocv.subclasses[0], 1, 40, 120, 2);
  values(ocv.subclasses[1], 0, 40, 121, 0);
  const auto& rb = cls("R_b Table");
  if (split) {
    values(rb.subclasses[0], 0, 15, 125, 0);
    values(rb.subclasses[1], 0, 15, 126, 0);
  } else {
    values(rb.subclasses[0], 0, 15, 124, 0);
  }
  const auto& ra = cls("Ra Table");
  EXPECT_EQ(word(130, 0),
            static_cast<int16_t>(std::stoi(ra.subclasses[0].items[0].value, nullptr, 16)));
  values(ra.subclasses[0], 1, 15, 130, 2);
  EXPECT_EQ(word(131, 0), -1);
  // Compared with the R_a0 items and not with the file's own R_a0x, because those are the values
  // the update writes there.
  values(ra.subclasses[0], 1, 15, 131, 2);
  const auto& limits = cls("Gas Gauging").subclasses[0];
  EXPECT_EQ(word(70, 0), std::stoi(limits.items[0].value));
  EXPECT_EQ(word(70, 2), std::stoi(limits.items[1].value));
}

TEST_F(Programming, EveryValueOfTheFileLandsWhereTheDescriptionSays) {
  EXPECT_EQ(update(chem("3318")), 0);
  expectFlashHoldsTheFile(*gauge, chem("3318"), false);
  make(kSplitRb);
  EXPECT_EQ(update(chem("4402")), 0);
  expectFlashHoldsTheFile(*gauge, chem("4402_Rb2"), true);
  EXPECT_FALSE(gauge->controlStatus() & gauge::status::kVerifyFailed)
      << "the simulator's own verify passed";
}

TEST_F(Programming, ACorruptedTableFailsTheGaugesVerify) {
  ASSERT_EQ(WriteChemistry(m, chem("1210"), ""), 0);
  ASSERT_EQ(WriteChemID(m, chem("1210")), 0);
  // Changes one word of the OCVb table behind the program's back. The checksum is computed from
  // the file, so it no longer agrees with the flash and the gauge's own verify has to notice.
  gauge->poke(121, 10, {0x7F, 0x7F});
  texts();
  EXPECT_EQ(VerifyChemChecksum(m, chem("1210")), kShownFailure);
  EXPECT_EQ(texts().back(),
            "Fuel Gauge Checksum Verify Command Returned Failure.  Chemistry Data is Corrupted!");
}

}  // namespace
}  // namespace kv::chem
