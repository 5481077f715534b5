// File > Connect…: the simulator and the adapters with what answers on each, and opening the one
// chosen on the window's session, its plug-ins started again on it; a device that cannot be
// opened is a box, and the session keeps the one it had.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <cerrno>
#include <filesystem>

#include "desktop/connect_dialog.h"
#include "desktop/main_window.h"
#include "desktop/reconnect.h"
#include "platform/clock/clock.h"
#include "platform/fs/temp_dir.h"
#include "platform/ui/dialogs.h"

namespace kv::app::qt {
namespace {

namespace stdfs = std::filesystem;

// An adapter's node under the test's control: how it opens, and a gauge answering the device
// query at 0x55 as a chip's control register does.
struct Node {
  // What open() returns: a descriptor, or a negated errno such as -EACCES for a node that cannot
  // be opened.
  int openResult = 3;
  // The two words the gauge reports, which the session shows together as "550.1.10".
  uint16_t deviceType = 0x0550, firmware = 0x0110;
};

// Stands in for the kernel's i2c-dev calls. A written subcommand is remembered and picks the word
// that later reads return, so a query works whether its write and read share one ioctl or come in
// two. The node is held by reference and must outlive this object.
class NodeSys : public I2cSys {
 public:
  explicit NodeSys(const Node& n) : n_(n) {}
  int open(const char*, int) override { return n_.openResult; }
  int functions(int, unsigned long* funcs) override {
    *funcs = I2C_FUNC_I2C;
    return 0;
  }
  int close(int) override { return 0; }
  int ioctl(int, unsigned long, i2c_rdwr_ioctl_data* data) override {
    for (uint32_t i = 0; i < data->nmsgs; ++i) {
      i2c_msg& m = data->msgs[i];
      // 0x55 is the 7-bit address; with the read/write bit below it, it becomes the 0xAA of the
      // captions (0x55 << 1). Other addresses fail as if no chip were there.
      if (m.addr != 0x55) return -ENXIO;
      if ((m.flags & I2C_M_RD) == 0) {
        // Three bytes are a register and a subcommand, low byte first: 0x01, 0x00 after the
        // register byte store 0x0001. Writes of other lengths leave the last subcommand in force.
        if (m.len == 3) subcommand_ = static_cast<uint16_t>(m.buf[1] | m.buf[2] << 8);
        continue;
      }
      const uint16_t word = subcommand_ == 0x0001 ? n_.deviceType : n_.firmware;
      // The word goes out low byte first, 0x0550 as 0x50, 0x05, and repeats if the read is longer
      // than two bytes.
      for (uint16_t j = 0; j < m.len; ++j) m.buf[j] = static_cast<uint8_t>(word >> (8 * (j % 2)));
    }
    // I2C_RDWR reports success as the number of messages carried out.
    return static_cast<int>(data->nmsgs);
  }

 private:
  const Node& n_;
  uint16_t subcommand_ = 0;
};

Adapter adapterOn(const std::string& node, const std::string& name) {
  Adapter a;
  a.node = node;
  a.name = name;
  return a;
}

class Connect : public ::testing::Test {
 protected:
  // Builds a running host on a private copy of the sample: the libraries are linked in before the
  // session is made, and the device is opened and identified before the plug-ins load. The tests
  // thus start with the session on the simulator and a tab for each plug-in.
  void SetUp() override {
    stdfs::copy(KV_SAMPLE_SOURCE, dir.path(), stdfs::copy_options::recursive);
    stdfs::create_directories(dir.file("Plugins/Projects"));
    for (const char* library : {KV_CAL_LIBRARY, KV_CHEM_LIBRARY, KV_READER_LIBRARY})
      stdfs::create_symlink(library,
                            stdfs::path(dir.file("Plugins")) / stdfs::path(library).filename());
    session = std::make_unique<HostSession>(dir.path(), clock, dialogs);
    std::string error;
    ASSERT_TRUE(session->openDevice({}, &error)) << error;
    ASSERT_TRUE(session->identify(&error)) << error;
    window = std::make_unique<MainWindow>();
    for (const auto& kind : pluginKinds()) session->loadPlugin(kind.name);
    addPluginTabs(*session, *window);
    // The list is read from the fixture when the window asks for it, so a test can fill in its
    // entries after SetUp has run.
    window->attachConnect([this] { return entries; },
                          [this](const DeviceChoice& choice, std::string& message) {
                            return reconnect(*session, *window, choice, message);
                          });
    window->show();
    session->showAll();
    QCoreApplication::processEvents();
  }
  // The window goes before the plug-ins whose tabs it holds are terminated. The session is null if
  // SetUp threw before making it.
  void TearDown() override {
    window.reset();
    if (session) session->terminateAll();
  }
  // An entry for the node, opened through the test's kernel.
  ConnectEntry entryFor(const std::string& path, const Node& node) {
    Adapter a = adapterOn(path, "kv adapter");
    ConnectEntry e{adapterCaption(a), a.choice()};
    // Replaces the system calls the device is opened through, so no real node is touched. The node
    // is captured by reference and must outlive a device opened on it.
    e.choice.i2cSys = [&node] { return std::unique_ptr<I2cSys>(std::make_unique<NodeSys>(node)); };
    return e;
  }
  // File > Connect…, the row chosen and opened.
  void open(int row) {
    // The trigger returns with the dialog still up, which is what lets the test work its list and
    // button from outside.
    window->findChild<QAction*>("connect")->trigger();
    ConnectDialog* d = window->connectDialog();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->isVisible());
    d->list().setCurrentRow(row);
    QTest::mouseClick(&d->openButton(), Qt::LeftButton);
    // Lets whatever the click queued run before the test looks at the outcome.
    QCoreApplication::processEvents();
  }
  std::vector<std::string> boxes() const {
    std::vector<std::string> texts;
    // Counts just the boxes on screen, since one that was closed may still be a child of the
    // window.
    for (auto* box : window->findChildren<QMessageBox*>())
      if (box->isVisible()) texts.push_back(box->text().toStdString());
    return texts;
  }
  std::vector<std::string> tabTitles() const {
    std::vector<std::string> titles;
    for (int i = 0; i < window->tabs().count(); ++i)
      titles.push_back(window->tabs().tabText(i).toStdString());
    return titles;
  }

  // Declared ahead of the session built on them, so the directory, clock and dialogs are destroyed
  // after it.
  fs::TempDir dir;
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  std::unique_ptr<HostSession> session;
  std::unique_ptr<MainWindow> window;
  std::vector<ConnectEntry> entries;
};

TEST_F(Connect, ListsTheSimulatorAndEveryAdapterWithWhatAnswersOnIt) {
  // One adapter for each state a caption can tell apart; the flags are set by hand, so nothing is
  // probed.
  Adapter gauge = adapterOn("/dev/i2c-1", "USB adapter");
  gauge.gauge = true;
  gauge.identity = identityOf(0x0550, 0x0110);
  Adapter rom = adapterOn("/dev/i2c-2", "USB adapter 2");
  rom.romGauge = true;
  Adapter silent = adapterOn("/dev/i2c-3", "SMBus adapter");
  Adapter closed = adapterOn("/dev/i2c-4", "SoC adapter");
  closed.openError = "/dev/i2c-4: Permission denied. Join the group that owns the node";
  entries = connectEntries({}, {gauge, rom, silent, closed});
  window->findChild<QAction*>("connect")->trigger();
  ASSERT_NE(window->connectDialog(), nullptr);
  std::vector<std::string> rows;
  for (int i = 0; i < window->connectDialog()->list().count(); ++i)
    rows.push_back(window->connectDialog()->list().item(i)->text().toStdString());
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "Simulator", "/dev/i2c-1 (USB adapter): gauge 550.1.10 at 0xAA",
                      "/dev/i2c-2 (USB adapter 2): gauge in ROM mode at 0x16",
                      "/dev/i2c-3 (SMBus adapter): no gauge answers",
                      "/dev/i2c-4 (SoC adapter): cannot be opened: /dev/i2c-4: Permission denied. "
                      "Join the group that owns the node"}));
  const auto file = window->menuBar()->actions().at(0)->menu()->actions();
  // The ampersand marks the menu's shortcut letter and is not part of the text shown.
  EXPECT_EQ(file.at(0)->text().remove('&').toStdString(), "Connect\u2026");
}

TEST_F(Connect, OpeningAnAdapterReopensTheSessionsDeviceAndStartsThePlugInsOnIt) {
  const Node node;
  // Row 0 is the simulator, as in the real list, and row 1 the node under test.
  entries = {connectEntries({}, {}).at(0), entryFor("/dev/i2c-4", node)};
  const auto titlesBefore = tabTitles();
  open(1);
  EXPECT_TRUE(boxes().empty()) << boxes().front();
  // A null simulator shows that the session has moved to the adapter.
  EXPECT_EQ(session->simulator(), nullptr);
  EXPECT_EQ(session->identity().deviceString, "550.1.10");
  EXPECT_EQ(window->windowTitle().toStdString(),
            "kvValmo \u2014 " + backendText("i2c-dev /dev/i2c-4", "550.1.10"));
  EXPECT_EQ(window->about().backend, "i2c-dev /dev/i2c-4");
  // Each plug-in again, on the new device.
  EXPECT_EQ(tabTitles(), titlesBefore);
  ASSERT_EQ(session->plugins().size(), pluginKinds().size());
  for (const auto& p : session->plugins()) {
    ASSERT_TRUE(p->control) << p->failure;
    // The parent is the session's present device, so a plug-in still tied to the old one would
    // fail here.
    EXPECT_EQ(p->container->Parent(), session->device()) << p->kind;
  }

  // And back to the simulator.
  open(0);
  EXPECT_TRUE(boxes().empty()) << boxes().front();
  ASSERT_NE(session->simulator(), nullptr);
  EXPECT_EQ(session->plugins().front()->container->Parent(), session->device());
}

TEST_F(Connect, ADeviceThatCannotBeOpenedIsABoxAndTheSessionKeepsItsOwn) {
  const Node noAccess{.openResult = -EACCES};
  entries = {connectEntries({}, {}).at(0), entryFor("/dev/i2c-4", noAccess)};
  // Kept to compare by address afterwards: the same device and control objects show that nothing
  // was closed and started again.
  host::HostDevice* before = session->device();
  const host::PluginControl* control = session->plugins().front()->control.get();
  open(1);
  const auto shown = boxes();
  // Searching from position 0 alone makes this a test of how the text begins; more may follow.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("/dev/i2c-4: Permission denied. Join the group that owns the node", 0),
            0u)
      << shown[0];
  EXPECT_EQ(session->device(), before);
  EXPECT_NE(session->simulator(), nullptr);
  // The plug-ins went on as they were.
  EXPECT_EQ(session->plugins().front()->control.get(), control);
  EXPECT_EQ(window->tabs().count(), static_cast<int>(pluginKinds().size()));
}

TEST_F(Connect, IsRefusedWhileAnOperationRuns) {
  // With the window told that an operation runs, the menu item must raise the refusal box and
  // create no dialog.
  window->setBusyQuery([] { return true; });
  window->findChild<QAction*>("connect")->trigger();
  EXPECT_EQ(window->connectDialog(), nullptr);
  EXPECT_EQ(boxes(), std::vector<std::string>{MainWindow::kConnectWhileBusy});
}

}  // namespace
}  // namespace kv::app::qt
