// The DFI and ROM panels' write buttons on a copy of the sample installation, against the
// simulated gauge on the virtual clock: what the user is asked and told, what reaches the bus,
// what the gauge holds afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "chemistry/screens/chem_control.h"
#include "chemistry/screens/screen_bench.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace kv::chem {
namespace {

namespace stdfs = std::filesystem;

// "0550_0110_backup_20261223T204500Z.dfi", perhaps with "_N" before the extension.
bool isBackupName(const std::string& n, const std::string& ext) {
  const std::string head = "0550_0110_backup_";
  const size_t stampSize = 16;  // yyyymmddThhmmssZ
  // The length is checked before anything is cut out: the sizes subtracted for the variant below
  // are unsigned and would wrap on a shorter name.
  if (!n.starts_with(head) || !n.ends_with(ext) || n.size() < head.size() + stampSize + ext.size())
    return false;
  const std::string stamp = n.substr(head.size(), stampSize);
  for (size_t i = 0; i < stampSize; ++i) {
    // '0' stands for any digit here. In 20261223T204500Z index 8 must be the T and index 15 the Z;
    // the other 14 places must be digits.
    const char want = i == 8 ? 'T' : i == 15 ? 'Z' : '0';
    if (want == '0' ? !std::isdigit(static_cast<unsigned char>(stamp[i])) : stamp[i] != want)
      return false;
  }
  const std::string variant =
      n.substr(head.size() + stampSize, n.size() - head.size() - stampSize - ext.size());
  // What is left between stamp and extension is empty or an underscore with at least one digit:
  // "_2" passes, a bare "_" does not.
  return variant.empty() ||
         (variant.size() > 1 && variant[0] == '_' &&
          std::all_of(variant.begin() + 1, variant.end(), [](char c) { return std::isdigit(c); }));
}

// Each test gets its own temporary installation, simulated gauge and shown control. A test queues
// the dialog answers first, clicks a button, and then looks at the dialogs shown, the gauge's
// transfer log and its flash. The answers must be queued beforehand because the click returns only
// when the whole operation is over.
class ImageWritePanel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before anything that can fail, since TearDown also runs after a fatal failure in SetUp
    // and puts this directory back.
    saved = fs::currentDirectory();
    copySampleInstallation(dir.path());
    auto r = xcfg::loadFile(dir.file("kv550_1_10.encr"));
    ASSERT_TRUE(r.ok);
    description = r.model;
    // The gauge runs on the host's clock, so the control's waiting and the gauge's own timing
    // advance together.
    gauge = sim::SimGauge::create(host.clock_, description, {});
    host.device = gauge.get();
    module.pluginFolder = dir.file("Plugins");
    module.hostFolder = dir.path() + "/";
    ini::writeString("Misc Globals", "AdvancedTasks", "1", kvChemIni());
    control = std::make_unique<ChemControl>(host, module);
    control->setProperty("TargetInfo", host::Value(std::string("550.1.10")));
    control->show();
    // Drops whatever was shown while the control started, so that a test counts only its own
    // dialogs.
    host.dialogs_.takeShown();
  }
  void TearDown() override {
    control.reset();
    fs::setCurrentDirectory(saved);
  }
  std::string kvChemIni() { return dir.file("Plugins/kvCHEM.ini"); }
  ui::CommandButton& button(bool rom, int index) {
    // The task group is clicked first to bring up the button's panel: index 2 for ROM, 1 for DFI.
    control->surface().get<ui::TextBox>("txtTaskGroup", rom ? 2 : 1).userClick();
    return control->surface().get<ui::CommandButton>(rom ? "cmdReadWriteROM" : "cmdReadWriteDFI",
                                                     index);
  }
  std::string held() {
    // Adds the closing zero that an image file carries, so the 1024 bytes of flash compare
    // directly with a file of 1025.
    const auto& f = gauge->flash().image();
    return std::string(f.begin(), f.end()) + '\0';
  }
  // An image as the Read button saves it, then the gauge changed behind it.
  std::string saveImageThenChange(const std::string& name) {
    host.dialogs_.queueFile(dir.file(name));
    button(false, 0).userClick();
    host.dialogs_.takeShown();
    const std::string image = fs::readFile(dir.file(name)).value_or("");
    // The change stays within one row, which is why the write tests expect 1 of 32 rows to differ.
    gauge->poke(120, 10, {0x12, 0x34});  // the OCVa table: the chemistry verify fails now
    return image;
  }
  bool chemistryVerifies() {
    // Sends the two command bytes to the gauge and reads two status bytes back from the same
    // register. The verify passed when the top bit of the second byte is clear: 0x80 there means
    // failure, 0x00 success.
    const uint8_t verify[] = {0x1B, 0x00};
    gauge->I2CWriteBlock(0x00, 2, verify, 0xAA);
    uint8_t status[2] = {};
    gauge->I2CReadBlock_(0x00, 2, status, 0xAA);
    return (status[1] & 0x80) == 0;
  }
  std::vector<std::string> backups() {
    std::vector<std::string> names;
    // The folder need not exist before the first backup, and a directory_iterator on a missing
    // folder throws.
    if (!fs::isDirectory(dir.file("Plugins/Projects"))) return names;
    for (const auto& e : stdfs::directory_iterator(dir.file("Plugins/Projects")))
      names.push_back(e.path().filename().string());
    return names;
  }
  // Keeps only the message boxes, in the order shown, so the last element is what the user was
  // told last.
  std::vector<std::string> messages(const std::vector<ui::ScriptedDialogs::Shown>& shown) {
    std::vector<std::string> t;
    for (const auto& s : shown)
      if (s.kind == ui::ScriptedDialogs::Kind::Message) t.push_back(s.text);
    return t;
  }

  // Members are destroyed in reverse order, so the control goes before the module, gauge and host
  // it refers to, and the temporary folder outlives them.
  std::string saved;
  fs::TempDir dir;
  ScreenBench host;
  xcfg::Model description;
  std::unique_ptr<sim::SimGauge> gauge;
  ChemModule module;
  std::unique_ptr<ChemControl> control;
};

TEST_F(ImageWritePanel, WritingAnImageBackProgramsTheGaugeAndBacksUpWhatItHeld) {
  // The second pass starts from a gauge that the first has restored to the image, so the same
  // change again makes exactly one row differ. Both passes use a .dfi file: the ROM panel differs
  // in texts and backup extension, not in the bytes it takes.
  for (bool rom : {false, true}) {
    SCOPED_TRACE(rom ? "ROM panel" : "DFI panel");
    const std::string image = saveImageThenChange("image.dfi");
    // Read after the change: this is what the backup must hold, while the flash must end up equal
    // to the image.
    const std::string before = held();
    ASSERT_FALSE(chemistryVerifies());
    host.dialogs_.queueFile(dir.file("image.dfi"));
    host.dialogs_.queueAnswer(ui::mb::kYes);
    button(rom, 1).userClick();

    const auto shown = host.dialogs_.takeShown();
    // The file dialog, the question before programming and the closing result, in that order.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].kind, ui::ScriptedDialogs::Kind::Open);
    EXPECT_EQ(shown[0].options.title,
              rom ? "Open Data Flash Image ROM File" : "Open Data Flash Image File");
    EXPECT_EQ(shown[0].options.filter,
              rom ? "Data Flash Image Files(*.rom)|*.rom|All Files (*.*)|*.*"
                  : "Data Flash Image Files(*.dfi)|*.dfi|All Files (*.*)|*.*");
    EXPECT_TRUE(shown[0].options.fileMustExist);
    // Finding the text at position 0 means that the message starts with it; the rest, with the
    // backup's name, is checked further down.
    EXPECT_EQ(
        shown[1].text.rfind(
            "1 of the 32 data flash rows in the device differ from " + dir.file("image.dfi"), 0),
        0u)
        << shown[1].text;
    EXPECT_EQ(shown[2].text, "Data flash programmed and verified: 1 of 32 rows written.");
    EXPECT_EQ(held(), image);
    EXPECT_TRUE(chemistryVerifies());
    EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
    EXPECT_FALSE(control->m_bBusy);
    EXPECT_FALSE(control->progress().m_bFormLoaded);
    // Unloading the progress window leaves its caption in place, so it still tells which panel
    // ran.
    EXPECT_EQ(control->progress().form().caption(), rom ? "Writing ROM" : "Writing DFI");

    const auto names = backups();
    // The first pass leaves its .dfi backup in the folder, so the second has to pick its own by
    // the .rom extension.
    const auto backup = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
      return isBackupName(n, rom ? ".rom" : ".dfi");
    });
    ASSERT_NE(backup, names.end());
    EXPECT_EQ(fs::readFile(dir.file("Plugins/Projects/" + *backup)).value_or(""), before);
    EXPECT_NE(shown[1].text.find(*backup), std::string::npos) << "the question names it";
  }
}

// What is refused touches no bus; a No reads the backup but programs nothing.
TEST_F(ImageWritePanel, RefusalsCancelAndNoWriteNothing) {
  const std::string image = saveImageThenChange("image.dfi");
  // The first file lacks the closing byte and has 1024 bytes; the second has the right 1025 but
  // ends in 'x'. They fail the size check and the closing-byte check separately.
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("short.dfi"), image.substr(0, 1024)));
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("open.dfi"), image.substr(0, 1024) + 'x'));
  const std::string target = dir.file("kv550.ini");
  const std::string targetText = fs::readFile(target).value();
  // Cuts the INI text off where the section begins, so everything after it goes too.
  const std::string withoutRomMode = targetText.substr(0, targetText.find("[ROM Mode]"));
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool bus;             // the backup's reading
    const char* message;  // how the last box starts; null: none
    int fileDialogs;
  } cases[] = {
      {"a cancelled dialog", [&] { host.dialogs_.queueFileCancel(); }, false, nullptr, 1},
      {"a wrong size", [&] { host.dialogs_.queueFile(dir.file("short.dfi")); }, false, "The file ",
       1},
      {"no closing zero", [&] { host.dialogs_.queueFile(dir.file("open.dfi")); }, false,
       "The file ", 1},
      {"no program-row code", [&] { ASSERT_FALSE(fs::writeFileAtomic(target, withoutRomMode)); },
       false,
       "The ROM-mode program-row code is not set: kv550.ini, section [ROM Mode], key ProgramRow",
       0},
      {"an unreadable program-row code",
       [&] { ini::writeString("ROM Mode", "ProgramRow", "zz", target); }, false,
       "The ROM-mode program-row code is not set: kv550.ini, section [ROM Mode], key ProgramRow",
       0},
      {"no full-access key",
       [&] { ini::writeString("Misc Globals", "FullAccessKey", "nonsense", kvChemIni()); }, false,
       "The full-access key is not set: kvCHEM.ini, section [Misc Globals], key FullAccessKey", 0},
      {"No",
       [&] {
         // The only case that gets past the checks: it needs both a valid file and an answer, and
         // its question is the last box shown.
         host.dialogs_.queueFile(dir.file("image.dfi"));
         host.dialogs_.queueAnswer(ui::mb::kNo);
       },
       true, "1 of the 32 data flash rows", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const std::string before = held();
    // Empties the log, so what is taken after the click comes from this case alone.
    gauge->takeLog();
    button(false, 1).userClick();
    const auto log = gauge->takeLog();
    EXPECT_EQ(!log.empty(), c.bus);
    // Reading the backup may also write to the gauge, so a non-empty log is allowed; what must not
    // occur is a write of the program-row code to the ROM address.
    for (const auto& t : log)
      EXPECT_FALSE(t.write && t.address == sim::kRomAddress && t.command == 0x00 &&
                   t.bytes == std::vector<uint8_t>{sim::kRomProgramRow})
          << "nothing programmed";
    EXPECT_EQ(held(), before);
    EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
    const auto shown = host.dialogs_.takeShown();
    // Key and program-row code are checked before the file dialog opens, so those cases expect 0
    // file dialogs and the others 1.
    EXPECT_EQ(static_cast<int>(std::count_if(
                  shown.begin(), shown.end(),
                  [](const auto& s) { return s.kind != ui::ScriptedDialogs::Kind::Message; })),
              c.fileDialogs);
    const auto texts = messages(shown);
    if (c.message) {
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts.back().rfind(c.message, 0), 0u) << texts.back();
    } else {
      EXPECT_TRUE(texts.empty());
    }
    // Both settings are put back after each case; otherwise a later one would be refused for an
    // earlier one's reason.
    ASSERT_FALSE(fs::writeFileAtomic(target, targetText));
    ini::writeString("Misc Globals", "FullAccessKey", "0414 3672", kvChemIni());
  }
  EXPECT_FALSE(control->m_bBusy);
}

// The write owns the bus and the screen from its first transfer to its last.
TEST_F(ImageWritePanel, WhileAnotherPluginHoldsTheBusNothingIsWritten) {
  const std::string image = saveImageThenChange("image.dfi");
  const std::string before = held();
  // The address of this local serves as the other holder's identity, distinct from the control.
  const int other = 0;
  host::BusLease calibrating(gauge.get(), &other);
  host.dialogs_.queueFile(dir.file("image.dfi"));
  gauge->takeLog();
  button(false, 1).userClick();
  EXPECT_TRUE(gauge->takeLog().empty());
  EXPECT_EQ(held(), before);
  const auto texts = messages(host.dialogs_.takeShown());
  // The file is still asked for and checked, but the bus is refused before the backup and the
  // question. That is why no answer is queued and only one message appears.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("Another plug-in is using the gauge", 0), 0u) << texts[0];
  EXPECT_TRUE(backups().empty());
}

TEST_F(ImageWritePanel, ClicksDuringTheWriteStartNothing) {
  const std::string image = saveImageThenChange("image.dfi");
  host.dialogs_.queueFile(dir.file("image.dfi"));
  host.dialogs_.queueAnswer(ui::mb::kYes);
  bool clicked = false;
  // The posted clicks run while the write is waiting on the virtual clock, inside the outer click.
  // The clicked flag proves that they ran, since otherwise the test would pass without trying
  // anything.
  host.clock_.post([&] {
    clicked = true;
    for (bool rom : {false, true})
      for (int i = 0; i < 2; ++i) button(rom, i).userClick();
  });
  button(false, 1).userClick();
  ASSERT_TRUE(clicked);
  const auto shown = host.dialogs_.takeShown();
  // The one file dialog belongs to the outer click; a read or write started by the four inner ones
  // would have opened another.
  EXPECT_EQ(
      std::count_if(shown.begin(), shown.end(),
                    [](const auto& s) { return s.kind != ui::ScriptedDialogs::Kind::Message; }),
      1)
      << "no second dialog";
  ASSERT_FALSE(messages(shown).empty());
  EXPECT_EQ(messages(shown).back(), "Data flash programmed and verified: 1 of 32 rows written.");
  EXPECT_EQ(held(), image);
}

TEST_F(ImageWritePanel, TheBadFileMessagesSayWhatIsWrong) {
  // 32 rows of 32 bytes and the closing zero make 1025. The first file is one byte short although
  // it ends in zero; the second has the right size and a wrong last byte.
  struct {
    std::string bytes;
    std::string why;
  } cases[] = {
      {std::string(1024, '\0'),
       "it has 1024 bytes, an image has 1025 (32 rows of 32 bytes and a closing 0x00)"},
      {std::string(1025, '\x01'), "its last byte is 0x01, an image closes with 0x00"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(fs::writeFileAtomic(dir.file("bad.dfi"), c.bytes));
    host.dialogs_.queueFile(dir.file("bad.dfi"));
    button(false, 1).userClick();
    const auto texts = messages(host.dialogs_.takeShown());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "The file " + dir.file("bad.dfi") + " is not a data flash image: " + c.why +
                            ". Nothing was written.");
  }
}

TEST_F(ImageWritePanel, TheFastReadSavesTheSameImageAsThePacedOne) {
  host.dialogs_.queueFile(dir.file("paced.dfi"));
  button(false, 0).userClick();
  ini::writeString("Misc Globals", "FastProgramming", "1", kvChemIni());
  // The INI entry takes effect through InitGlobals. The check after it makes sure that the second
  // read really takes the fast path.
  control->InitGlobals();
  ASSERT_TRUE(module.fastProgramming);
  host.dialogs_.queueFile(dir.file("fast.dfi"));
  button(false, 0).userClick();
  // The two fallback texts differ, so two missing files do not compare as equal.
  EXPECT_EQ(fs::readFile(dir.file("fast.dfi")).value_or("fast"),
            fs::readFile(dir.file("paced.dfi")).value_or("paced"));
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
}

}  // namespace
}  // namespace kv::chem

namespace kv::chem {
namespace {

// What the panels add to the core's checks: the connected device's own layout.
TEST_F(ImageWritePanel, AnImageReadFromAnotherDeviceIsRefusedNamingBoth) {
  auto other = xcfg::loadFile(dir.file("kv551_2_01.encr"));
  ASSERT_TRUE(other.ok) << other.error;
  sim::SimConfig c551;
  c551.deviceType = 0x0551;
  c551.firmware = 0x0201;
  const auto gauge551 = sim::SimGauge::create(host.clock_, other.model, c551);
  const auto& f = gauge551->flash().image();
  ASSERT_FALSE(fs::writeFileAtomic(dir.file("pack.dfi"), std::string(f.begin(), f.end()) + '\0'));
  const std::string before = held();
  for (bool rom : {false, true}) {
    host.dialogs_.queueFile(dir.file("pack.dfi"));
    gauge->takeLog();
    button(rom, 1).userClick();
    for (const auto& t : gauge->takeLog())
      EXPECT_FALSE(t.write && t.address == sim::kRomAddress && t.command == 0x00 &&
                   t.bytes == std::vector<uint8_t>{sim::kRomProgramRow});
    EXPECT_EQ(held(), before);
    const auto texts = messages(host.dialogs_.takeShown());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("The file " + dir.file("pack.dfi") +
                                 " is no image of the connected device (0550 firmware 0110): it "
                                 "holds data in row 17 (0x4220)",
                             0),
              0u)
        << texts[0];
  }
}

TEST_F(ImageWritePanel, AReadWhoseGaugeStaysInRomModeSaysSoInItsLastBox) {
  host.dialogs_.queueFile(dir.file("first.dfi"));
  const int64_t start = gauge->transferCount();
  button(false, 0).userClick();
  host.dialogs_.takeShown();
  // The settled leave: a probe at the normal address and the three leaving writes.
  const int64_t beforeLeaving = gauge->transferCount() - start - 4;
  // Skip the Read button's own transfers before the read (none today) by arming from the click.
  host.dialogs_.queueFile(dir.file("second.dfi"));
  gauge->armAfter(static_cast<int>(beforeLeaving), [](sim::SimGauge& g) { g.nackAll(); });
  button(false, 0).userClick();
  gauge->clearFaults();
  const auto texts = messages(host.dialogs_.takeShown());
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "The data flash was saved to " + dir.file("second.dfi") +
                              ", but the gauge did not leave ROM mode (status 772): it may still "
                              "be in ROM mode. Power-cycle it before using it.");
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.find("ROM mode") != t.npos; }),
            1)
      << "one box says it";
}

// A host killed during an image write leaves the gauge in ROM mode: the next start-up finds it
// there, takes it out and offers the newest backup of this device back.
TEST_F(ImageWritePanel, AGaugeFoundInRomModeIsTakenOutAndItsNewestBackupRestored) {
  const std::string good = held();
  ASSERT_TRUE(stdfs::create_directories(dir.file("Plugins/Projects")));
  const std::string projects = dir.file("Plugins/Projects/");
  std::string older = good;
  older[40] ^= 0x0F;
  ASSERT_FALSE(fs::writeFileAtomic(projects + "0550_0110_backup_20261201T080000Z.dfi", older));
  ASSERT_FALSE(fs::writeFileAtomic(projects + "0550_0110_backup_20261223T204500Z_2.dfi", good));
  ASSERT_FALSE(fs::writeFileAtomic(projects + "0550_0110_backup_20261223T204500Z.dfi", older));
  ASSERT_FALSE(fs::writeFileAtomic(projects + "0551_0201_backup_20271223T204500Z.dfi", older));
  gauge->poke(120, 10, {0x12, 0x34});  // half written
  const uint8_t words[][2] = {{0x14, 0x04}, {0x72, 0x36}, {0x00, 0x0F}};
  for (const auto& w : words) gauge->I2CWriteBlock(0x00, 2, w, 0xAA);
  ASSERT_EQ(gauge->mode(), sim::Mode::Rom);

  host.dialogs_.queueAnswer(ui::mb::kYes);  // leave ROM mode
  host.dialogs_.queueAnswer(ui::mb::kYes);  // restore the newest backup
  host.dialogs_.queueAnswer(ui::mb::kYes);  // program the rows that differ
  control->show();

  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  EXPECT_EQ(held(), good);
  const auto texts = messages(host.dialogs_.takeShown());
  auto shown = [&](const std::string& start) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.rfind(start, 0) == 0; });
  };
  EXPECT_EQ(texts.front().rfind("The gauge is in ROM mode: ", 0), 0u) << "before any warning";
  EXPECT_TRUE(
      shown("The gauge left ROM mode. The newest backup of this device (0550 firmware "
            "0110) is " +
            projects + "0550_0110_backup_20261223T204500Z_2.dfi. Restore it"));
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Data flash programmed and verified: 1 of 32 rows written.");
}

TEST_F(ImageWritePanel, AGaugeLeftInRomModeWithoutABackupIsOnlyTakenOut) {
  const uint8_t words[][2] = {{0x14, 0x04}, {0x72, 0x36}, {0x00, 0x0F}};
  for (const auto& w : words) gauge->I2CWriteBlock(0x00, 2, w, 0xAA);
  host.dialogs_.queueAnswer(ui::mb::kYes);
  control->show();
  EXPECT_EQ(gauge->mode(), sim::Mode::Normal);
  const auto texts = messages(host.dialogs_.takeShown());
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back().rfind("The gauge left ROM mode. No backup of this device (0550 firmware "
                               "0110) is in ",
                               0),
            0u)
      << texts.back();
}

}  // namespace
}  // namespace kv::chem
