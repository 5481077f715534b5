// The bus monitor over a bus log fed transfer by transfer: its filters, Pause, Clear, the cap
// on the rows it shows and the CSV it saves. Batches are taken with refresh(), which is what
// the batch timer runs, so no case waits.
#include "desktop/bus_monitor.h"

#include <gtest/gtest.h>

#include <QMenuBar>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"

namespace kv::app::qt {
namespace {

host::Transfer transfer(uint8_t address, uint8_t command, bool write, int32_t status,
                        std::vector<uint8_t> bytes = {0x01, 0x02}, bool masked = false) {
  return {address, command, write, std::move(bytes), status, masked};
}

class Monitor : public ::testing::Test {
 protected:
  // The monitor is made after the log is filled, so each case starts with four rows taken in by
  // the constructor, without a refresh().
  void SetUp() override {
    // Four transfers: two commands, two addresses, one failure.
    for (const auto& t : {transfer(0xAA, 0x00, true, 0), transfer(0xAA, 0x08, false, 0),
                          transfer(0x16, 0x00, true, 772, {}), transfer(0xAA, 0x08, false, 0)}) {
      // Stamps the four transfers 5, 10, 15 and 20. The cases never move the clock again, so
      // whatever they add is stamped 20 as well.
      clock.sleepMs(5);
      log.onTransfer(t);
    }
    monitor = std::make_unique<BusMonitor>(log, dialogs);
  }
  // Reads one column through the model, top row first, just as the view would ask for it.
  std::vector<std::string> column(int c) {
    std::vector<std::string> cells;
    auto& m = monitor->rows();
    for (int r = 0; r < m.rowCount(); ++r)
      cells.push_back(m.data(m.index(r, c), Qt::DisplayRole).toString().toStdString());
    return cells;
  }

  // The order matters: members are destroyed from the last to the first, so the monitor leaves the
  // log's listeners while the log still exists.
  VirtualClock clock;
  BusLog log{clock};
  ui::ScriptedDialogs dialogs;
  std::unique_ptr<BusMonitor> monitor;
};

TEST_F(Monitor, ShowsWhatTheLogHoldsAsTheLogSaysIt) {
  EXPECT_EQ(column(0), (std::vector<std::string>{"5", "10", "15", "20"}));
  EXPECT_EQ(column(1), (std::vector<std::string>{"AA", "AA", "16", "AA"}));
  EXPECT_EQ(column(3), (std::vector<std::string>{"write", "read", "write", "read"}));
  EXPECT_EQ(column(4), (std::vector<std::string>{"01 02", "01 02", "", "01 02"}));
  EXPECT_EQ(column(5), (std::vector<std::string>{"0", "0", "772", "0"}));
}

// Each setter that changes a filter rebuilds the table at once, so no refresh() is needed before
// the rows are compared. "aa" with "0" shows that lower case and a single digit are read: of the
// two transfers with command 00, only the one at 5 has address AA.
TEST_F(Monitor, FiltersShowOnlyTheRowsTheyTake) {
  struct Case {
    const char *address, *command;
    int outcome;
    std::vector<std::string> times;
  } cases[] = {
      {"", "08", 0, {"10", "20"}}, {"", "0x00", 0, {"5", "15"}}, {"16", "", 0, {"15"}},
      {"aa", "0", 0, {"5"}},       {"", "", 1, {"15"}},          {"", "", 2, {"5", "10", "20"}},
      {"", "3F", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + "/" + c.command + "/" + std::to_string(c.outcome));
    monitor->addressFilter().setText(QString::fromLatin1(c.address));
    monitor->commandFilter().setText(QString::fromLatin1(c.command));
    monitor->outcomeFilter().setCurrentIndex(c.outcome);
    EXPECT_EQ(column(0), c.times);
  }
  // New transfers meet the filters as they come.
  monitor->addressFilter().clear();
  monitor->commandFilter().setText("08");
  monitor->outcomeFilter().setCurrentIndex(0);
  log.onTransfer(transfer(0xAA, 0x09, false, 0));
  log.onTransfer(transfer(0xAA, 0x08, false, 0));
  monitor->refresh();
  // The second "20" is the new 08 transfer; the 09 before it was turned down.
  EXPECT_EQ(column(0), (std::vector<std::string>{"10", "20", "20"}));
}

TEST_F(Monitor, PauseStopsNewRowsWhileTheLogGoesOn) {
  monitor->pauseButton().click();
  log.onTransfer(transfer(0xAA, 0x0A, false, 0));
  // Checked before refresh(), to show that a paused monitor does not even start the timer.
  EXPECT_FALSE(monitor->updatePending());
  monitor->refresh();
  EXPECT_EQ(monitor->rows().rowCount(), 4);
  // A filter changed while paused shows what was shown, filtered anew.
  monitor->commandFilter().setText("0A");
  // The 0A transfer is in the log, but it came after the pause began, so the rebuild stops short
  // of it.
  EXPECT_EQ(monitor->rows().rowCount(), 0);
  monitor->commandFilter().clear();
  EXPECT_EQ(monitor->rows().rowCount(), 4);
  EXPECT_EQ(log.entries().size(), 5u);
  // Resuming shows what came meanwhile.
  monitor->pauseButton().click();
  // Ending the pause refreshes by itself: the four rows and the 0A.
  EXPECT_EQ(monitor->rows().rowCount(), 5);
  log.onTransfer(transfer(0xAA, 0x0B, false, 0));
  EXPECT_TRUE(monitor->updatePending()) << "a batch is due";
  monitor->refresh();
  EXPECT_EQ(column(2).back(), "0B");
}

// The transfer after the clear has to show up, which fails if the monitor's mark in the log is not
// moved along with the clear.
TEST_F(Monitor, ClearEmptiesTheTableAndTheLogNotWhatComesNext) {
  monitor->clearButton().click();
  EXPECT_EQ(monitor->rows().rowCount(), 0);
  EXPECT_TRUE(log.entries().empty());
  log.onTransfer(transfer(0xAA, 0x0C, false, 0));
  monitor->refresh();
  EXPECT_EQ(column(2), (std::vector<std::string>{"0C"}));
}

// 5010 transfers on top of the first four leave those with i from 10 to 5009. The command is i cut
// to a byte, so the last row reads 91 (5009 - 19 * 256 = 145) and the first 0A.
TEST_F(Monitor, TheTableKeepsTheNewestRowsOnly) {
  for (size_t i = 0; i < BusMonitor::kMaxRows + 10; ++i)
    log.onTransfer(transfer(0xAA, static_cast<uint8_t>(i), false, 0));
  monitor->refresh();
  ASSERT_EQ(static_cast<size_t>(monitor->rows().rowCount()), BusMonitor::kMaxRows);
  EXPECT_EQ(column(2).back(), busHex(static_cast<uint8_t>(BusMonitor::kMaxRows + 9)));
  EXPECT_EQ(column(2).front(), busHex(10)) << "the oldest dropped";
}

// The filter leaves out the two 08 reads. The transfer without bytes gives an empty data field,
// and each masked byte becomes two stars.
TEST_F(Monitor, SaveWritesTheFilteredLogAsCsvMaskedBytesAsStars) {
  log.onTransfer(transfer(0xAA, 0x00, true, 0, {0x14, 0x04}, true));
  monitor->pauseButton().click();  // saved all the same: the log holds it
  log.onTransfer(transfer(0xAA, 0x00, true, 0, {0x72, 0x36}, true));
  monitor->commandFilter().setText("00");
  fs::TempDir dir;
  // The scripted dialogs answer from a queue, so the file name must be in it before saveCsv()
  // asks.
  dialogs.queueFile(dir.file("bus.csv"));
  ASSERT_TRUE(monitor->saveCsv());
  EXPECT_EQ(fs::readFile(dir.file("bus.csv")).value_or(""),
            "time_ms,address,command,direction,data,status\n"
            "5,AA,00,write,01 02,0\n"
            "15,16,00,write,,772\n"
            "20,AA,00,write,** **,0\n"
            "20,AA,00,write,** **,0\n");
  // A file cannot be written over a folder, which brings about the failure and its message box.
  std::filesystem::create_directory(dir.file("taken.csv"));
  dialogs.queueFile(dir.file("taken.csv"));  // a folder of that name
  dialogs.queueAnswer(ui::mb::kYes);         // replace it
  EXPECT_FALSE(monitor->saveCsv());
  ASSERT_FALSE(dialogs.shown().empty());
  // rfind() from position 0 tests for a beginning; the rest of the message holds the path and the
  // system's error text, which varies.
  EXPECT_EQ(dialogs.shown().back().text.rfind("The bus cannot be written to ", 0), 0u)
      << dialogs.shown().back().text;
}

TEST_F(Monitor, TheMenuOpensOneMonitorForTheWindow) {
  // Local to the case, so the window and the monitor it owns are gone before the fixture's log.
  QMainWindow window;
  window.menuBar()->addMenu("&View");
  addBusMonitorMenu(window, log, dialogs);
  ASSERT_EQ(window.menuBar()->actions().size(), 1) << "the View menu the window has";
  auto* show = window.findChild<QAction*>("showBusMonitor");
  ASSERT_TRUE(show);
  EXPECT_EQ(show->text(), "&Bus monitor");
  show->trigger();
  // The second trigger must find the monitor the first one made. The fixture's own monitor has the
  // same object name but is no child of this window, so it is neither found nor counted.
  show->trigger();
  std::vector<BusMonitor*> monitors;
  for (QWidget* w : window.findChildren<QWidget*>())
    if (auto* m = dynamic_cast<BusMonitor*>(w)) monitors.push_back(m);
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_TRUE(monitors[0]->isVisible());
  EXPECT_EQ(monitors[0]->windowTitle(), "Bus monitor");
  EXPECT_EQ(monitors[0]->rows().rowCount(), 4);
}

}  // namespace
}  // namespace kv::app::qt
