// Programming the sample chemistries into the simulated gauge, verified by the gauge itself.
#include "chemistry/core/programming.h"

#include <gtest/gtest.h>

#include "chemistry/core/df_value.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace kv::chem {
namespace {

const std::string kData = KV_SAMPLE_SOURCE;

class Programming : public ::testing::Test {
 protected:
  void make(const char* key, const char* description, int style) {
    auto r = xcfg::loadFile(kData + "/" + description);
    ASSERT_TRUE(r.ok);
    sim::SimConfig c;
    c.style = style;
    gauge = sim::SimGauge::create(clock, r.model, c);
    m = ChemModule{};
    m.gHost = gauge.get();
    m.clock = &clock;
    m.dialogs = &dialogs;
    m.reader = &reader;
    m.hostFolder = kData + "/";
    m.gDeviceKey = key;
  }
  void SetUp() override { make("550_1_10", "kv550_1_10.encr", 6); }
  std::vector<std::string> texts() {
    std::vector<std::string> t;
    for (auto& s : dialogs.takeShown()) t.push_back(s.text);
    return t;
  }
  int word(int subclass, int offset) {
    uint8_t b[2] = {0, 0};
    gauge->flash().read(subclass, offset, b, 2);
    return static_cast<int16_t>(b[0] << 8 | b[1]);
  }
  std::string chem(const char* id) { return kData + "/Plugins/Chemistry/" + id + ".chem"; }
  int32_t update(const std::string& file) {
    int32_t a = WriteChemistry(m, file, "");
    if (a) return a;
    if (int32_t b = WriteChemID(m, file)) return b;
    return VerifyChemChecksum(m, file);
  }

  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  host::CfgReader reader{KV_READER_LIBRARY};
  std::unique_ptr<sim::SimGauge> gauge;
  ChemModule m;
};

TEST_F(Programming, TheGaugeHoldsTheChemistryAndVerifiesIt) {
  EXPECT_EQ(update(chem("1210")), 0);
  EXPECT_TRUE(texts().empty()) << "a good update shows no box";
  EXPECT_EQ(word(120, 0), 0x1210);
  EXPECT_EQ(word(120, 2), 3000) << "Voltage_a 0";
  EXPECT_EQ(word(130, 0), 0x0055) << "the R_a flag";
  EXPECT_EQ(word(131, 0), -1) << "FFFF for R_a0x";
  EXPECT_EQ(word(131, 2), word(130, 2)) << "R_a0x gets the R_a0 values";
  EXPECT_FALSE(gauge->controlStatus() & 0x8000);
}

TEST_F(Programming, AThreeDigitChemIdIsWrittenAsFourDigits) {
  EXPECT_EQ(update(chem("315")), 0);
  EXPECT_EQ(word(120, 0), 0x0315);
}

TEST_F(Programming, ASplitTableDeviceTakesTheCompanionFile) {
  make("551_2_01", "kv551_2_01.encr", 2);
  EXPECT_EQ(update(chem("1210")), 0);
  EXPECT_GT(word(125, 0), word(126, 0)) << "R_b Hi and R_b Lo tables from 1210_Rb2.chem";
  EXPECT_FALSE(gauge->controlStatus() & 0x8000);
}

TEST_F(Programming, AVerifyThatFailsSaysSo) {
  ASSERT_EQ(WriteChemistry(m, chem("1210"), ""), 0);
  ASSERT_EQ(WriteChemID(m, chem("1210")), 0);
  gauge->failVerify(true);
  texts();
  EXPECT_EQ(VerifyChemChecksum(m, chem("1210")), kShownFailure);
  EXPECT_EQ(texts().back(),
            "Fuel Gauge Checksum Verify Command Returned Failure.  Chemistry Data is Corrupted!");
}

TEST_F(Programming, AChemistryFileWithoutRa0xStopsAfterTheTablesBeforeIt) {
  fs::TempDir dir;
  std::string text = fs::readFile(chem("1210")).value();
  text = text.substr(0, text.find("  subclass: R_a0x"));
  text +=
      "\nclass: Gas Gauging\n  subclass: OL Cfg, 70\n    item: Q Invalid MaxV, 0, I2, 3800, 3800\n"
      "    item: Q Invalid MinV, 2, I2, 3700, 3700\n";
  std::string file = dir.file("cut.chem");
  ASSERT_FALSE(fs::writeFileAtomic(file, text));
  EXPECT_EQ(WriteChemistry(m, file, ""), kShownFailure);
  EXPECT_EQ(texts().back(), "Cannot locate R_a0x from device encr file");
  EXPECT_EQ(word(120, 2), 3000) << "the tables before it stay written";
}

TEST_F(Programming, AChemistryFileThatDoesNotLoadFailsTheChemId) {
  EXPECT_EQ(WriteChemID(m, "/nonexistent.chem"), kShownFailure);
  EXPECT_EQ(texts(), std::vector<std::string>{"Cannot open the .chem file"});
}

TEST(ProgrammingHelpers, HexWordsAndNames) {
  EXPECT_EQ(HexToInt("9100"), static_cast<int16_t>(0x9100));
  EXPECT_EQ(HexToInt("FFFF"), -1);
  uint8_t hi = 0, lo = 0;
  SplitWord(-1, hi, lo);
  EXPECT_EQ(hi + lo, 0xFF + 0xFF);
  EXPECT_EQ(PadLeftZeros("100", 4), "0100");
  EXPECT_EQ(companionFile("/x/my.chem"), "/x/my_Rb2.chem");
  EXPECT_EQ(companionFile("/x/my.data"), "/x/my_Rb2.chem") << "the last 5 characters go";
}

}  // namespace
}  // namespace kv::chem

namespace kv::chem {
namespace {

// Every value of the chemistry file, as the file says, against the simulator's flash.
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
    ADD_FAILURE() << name;
    return r.model.classes.front();
  };
  auto values = [&](const xcfg::SubClass& s, size_t first, size_t n, int subclass, int offset0) {
    for (size_t k = 0; k < n; ++k)
      EXPECT_EQ(word(subclass, offset0 + 2 * int(k)), std::stoi(s.items[first + k].value))
          << s.name << " item " << first + k;
  };
  const auto& ocv = cls("OCV Table");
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
  values(ra.subclasses[0], 1, 15, 131, 2);
  const auto& limits = cls("Gas Gauging").subclasses[0];
  EXPECT_EQ(word(70, 0), std::stoi(limits.items[0].value));
  EXPECT_EQ(word(70, 2), std::stoi(limits.items[1].value));
}

TEST_F(Programming, EveryValueOfTheFileLandsWhereTheDescriptionSays) {
  EXPECT_EQ(update(chem("3318")), 0);
  expectFlashHoldsTheFile(*gauge, chem("3318"), false);
  make("551_2_01", "kv551_2_01.encr", 2);
  EXPECT_EQ(update(chem("4402")), 0);
  expectFlashHoldsTheFile(*gauge, kData + "/Plugins/Chemistry/4402_Rb2.chem", true);
  EXPECT_FALSE(gauge->controlStatus() & 0x8000) << "the simulator's own verify passed";
}

TEST_F(Programming, ACorruptedTableFailsTheGaugesVerify) {
  ASSERT_EQ(WriteChemistry(m, chem("1210"), ""), 0);
  ASSERT_EQ(WriteChemID(m, chem("1210")), 0);
  gauge->poke(121, 10, {0x7F, 0x7F});
  texts();
  EXPECT_EQ(VerifyChemChecksum(m, chem("1210")), kShownFailure);
  EXPECT_EQ(texts().back(),
            "Fuel Gauge Checksum Verify Command Returned Failure.  Chemistry Data is Corrupted!");
}

}  // namespace
}  // namespace kv::chem
