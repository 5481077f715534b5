// The window's menu bar and what its items do, the size, position and operator it keeps in the
// user's settings (a temporary XDG_CONFIG_HOME here: never the real one), and the room a larger
// window gives the tabs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/bus_monitor.h"
#include "desktop/main_window.h"
#include "platform/clock/clock.h"
#include "platform/fs/temp_dir.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/window.h"

namespace kv::app::qt {
namespace {

using Menus = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Drops the ampersands that mark the shortcut letters. The text is taken by value because remove()
// changes it in place.
std::string plain(QString text) { return text.remove(QLatin1Char('&')).toStdString(); }

// Lists the menus in the bar's order with their items. Separators and bar entries without a menu
// are left out, so an expectation holds texts only.
Menus menusOf(MainWindow& w) {
  Menus menus;
  for (QAction* a : w.menuBar()->actions()) {
    if (!a->menu()) continue;
    std::vector<std::string> items;
    for (QAction* item : a->menu()->actions())
      if (!item->isSeparator()) items.push_back(plain(item->text()));
    menus.emplace_back(plain(a->text()), items);
  }
  return menus;
}

// Finds the action by its object name, so a changed caption does not matter here. It throws when
// there is none, which gtest reports as a failure of the case, where a null reference could not be
// returned.
QAction& action(MainWindow& w, const char* name) {
  auto* a = w.findChild<QAction*>(QString::fromLatin1(name));
  if (!a) throw std::runtime_error(std::string("no action ") + name);
  return *a;
}

// A store that cannot open is enough for the Records view to come up.
StationStore::Opener noStore() {
  // An opener tells failure by returning null and putting the reason in the string it is given.
  return [](std::string& e) -> std::unique_ptr<records::RecordStore> {
    e = "no store in this test";
    return nullptr;
  };
}

// The user's configuration folder, a temporary one for the case.
class UserConfig : public ::testing::Test {
 protected:
  // The old value is read in the initialisers, before the body overwrites it. Whether it was set
  // is kept apart, because qgetenv gives an empty array both for an unset variable and for an
  // empty one.
  UserConfig()
      : old_(qgetenv("XDG_CONFIG_HOME")), hadOld_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.path()));
  }
  // Puts the variable back as it was, unset included, so later cases in the same process see the
  // user's environment unchanged.
  ~UserConfig() override {
    if (hadOld_)
      qputenv("XDG_CONFIG_HOME", old_);
    else
      qunsetenv("XDG_CONFIG_HOME");
  }
  QString settingsFile() const {
    // Spelt out here instead of asking MainWindow::settingsPath(), so the cases also check that
    // the settings land under the temporary folder.
    return QString::fromStdString(dir.path()) + QStringLiteral("/kvvalmo/kvvalmo.conf");
  }

  fs::TempDir dir;
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  StationRecords records{clock, nullptr, nullptr};

 private:
  QByteArray old_;
  bool hadOld_;
};

using WindowMenus = UserConfig;

// The plain window still has a View menu, with nothing in it. Attaching the station adds the
// Records item to both File and View, and the bus log adds its monitor to View only.
TEST_F(WindowMenus, FileViewAndHelpWithRecordsAndTheBusMonitorWhereTheWindowHasThem) {
  const struct {
    bool station, busLog;
    Menus menus;
  } cases[] = {
      {false,
       false,
       {{"File", {"Open host folder", "Quit"}}, {"View", {}}, {"Help", {"About kvvalmo"}}}},
      {true,
       true,
       {{"File", {"Open host folder", "Records\u2026", "Quit"}},
        {"View", {"Records\u2026", "Bus monitor"}},
        {"Help", {"About kvvalmo"}}}},
  };
  for (const auto& c : cases) {
    // Declared before the window so that it outlives the menu entry that refers to it.
    BusLog log(clock);
    MainWindow window;
    if (c.station) window.attachStation(records, noStore(), dialogs);
    if (c.busLog) addBusMonitorMenu(window, log, dialogs);
    EXPECT_EQ(menusOf(window), c.menus) << "station " << c.station;
    // Lets the background opening end before the window goes out of scope.
    if (c.station) window.stationStore()->waitForDone();
  }
}

TEST_F(WindowMenus, FileRecordsOpensTheRecordsViewAsViewRecordsDoes) {
  MainWindow window;
  window.attachStation(records, noStore(), dialogs);
  window.show();
  action(window, "fileRecords").trigger();
  // The opener's failure is awaited and delivered first: the view has to be there even though the
  // store gave it nothing.
  window.stationStore()->waitForDone();
  QCoreApplication::processEvents();
  ASSERT_NE(window.recordsView(), nullptr);
  EXPECT_TRUE(window.recordsView()->isVisible());
}

TEST_F(WindowMenus, AboutTellsTheVersionTheBackEndAndTheGauge) {
  MainWindow window;
  // The box sets the three texts under each other and adds the "Back-end:" and "Gauge:" lead-ins
  // itself. gaugeText states the firmware, 1.10, as an item of its own beside the device string
  // and key, and has a separate wording when both are empty.
  window.setAbout({"kvvalmo 1.0.0 (Debug build, Qt 6.4.2)", "i2c-dev /dev/i2c-1",
                   gaugeText("550.1.10", "550_1_10")});
  window.show();
  action(window, "about").trigger();
  ASSERT_NE(window.aboutBox(), nullptr);
  EXPECT_TRUE(window.aboutBox()->isVisible());
  EXPECT_EQ(window.aboutBox()->windowTitle(), "About kvvalmo");
  EXPECT_EQ(window.aboutBox()->text(),
            "kvvalmo 1.0.0 (Debug build, Qt 6.4.2)\n"
            "Back-end: i2c-dev /dev/i2c-1\n"
            "Gauge: device string 550.1.10, key 550_1_10, firmware 1.10");
  EXPECT_EQ(gaugeText("", ""), "no gauge identified");
}

TEST_F(WindowMenus, QuitClosesTheWindowAsItsCloseButtonDoes) {
  MainWindow window;
  bool closed = false;
  // The handler and the visibility are checked together: Quit must take the same way out as
  // closing, not end the program around it.
  window.setCloseHandler([&] { closed = true; });
  window.show();
  action(window, "quit").trigger();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(window.isVisible());
}

// ---- Size and position ----

using WindowGeometry = UserConfig;

TEST_F(WindowGeometry, TheSizeAndPositionAtCloseComeBackAtTheNextStart) {
  {
    // The inner block destroys the first window before the second reads the settings.
    // rememberGeometry has two effects here: it brings back what was saved, at once and without
    // show(), and it makes close() save.
    MainWindow first;
    first.rememberGeometry();
    first.show();
    first.resize(640, 420);
    first.move(30, 40);
    first.close();
  }
  ASSERT_TRUE(QFile::exists(settingsFile())) << settingsFile().toStdString();
  MainWindow second;
  second.rememberGeometry();
  EXPECT_EQ(second.size(), QSize(640, 420));
  EXPECT_EQ(second.pos(), QPoint(30, 40));
}

TEST_F(WindowGeometry, AWindowOffTheScreensComesBackOnOne) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // QRect::right() is left plus width minus 1, hence the added 1. On a screen 800 wide starting at
  // 0, a window 400 wide that was saved too far right comes back at 799 + 1 - 400 = 400. The
  // second case moves only sideways and keeps its height on the screen; the third is cut to the
  // available area.
  const struct {
    QRect saved, expected;
  } cases[] = {
      {QRect(area.right() + 3000, area.bottom() + 3000, 400, 300),
       QRect(area.right() + 1 - 400, area.bottom() + 1 - 300, 400, 300)},
      {QRect(area.left() - 3000, area.top() + 10, 400, 300),
       QRect(area.left(), area.top() + 10, 400, 300)},
      {QRect(area.left(), area.top(), area.width() * 3, area.height() * 3), area},
  };
  for (const auto& c : cases) {
    {
      // The block matters: QSettings writes its file at the latest when destroyed, so the window
      // made next finds the geometry on disk.
      QSettings settings(MainWindow::settingsPath(), QSettings::IniFormat);
      settings.setValue(QStringLiteral("window/geometry"), c.saved);
    }
    MainWindow window;
    window.rememberGeometry();
    EXPECT_EQ(QRect(window.pos(), window.size()), c.expected);
  }
}

// Shows and closes like the cases above, but without rememberGeometry, so no settings file may
// appear.
TEST_F(WindowGeometry, AWindowThatDoesNotRememberWritesNothing) {
  MainWindow window;
  window.show();
  window.close();
  EXPECT_FALSE(QFile::exists(settingsFile()));
}

// ---- The station's fields ----

using StationFields = UserConfig;

// The same person works the station start after start, each pack scanned anew: the operator
// at close comes back (unless the command line names one), the pack serial does not.
TEST_F(StationFields, TheOperatorComesBackAtTheNextStartThePackSerialDoesNot) {
  // The cases share one settings file, so each starts with the operator the one before it left
  // behind.
  const struct {
    const char* typed;  // into the operator field before closing
    const char* named;  // --operator at the next start, or none
    const char* shown;  // the operator field then
  } cases[] = {
      {"ana ", nullptr, "ana"},  // what a record would name, without the scanner's space
      {"ana", "bo", "bo"},
      {"", nullptr, ""},  // cleared stays cleared
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
    {
      // This run has records of its own, so the settings file is all that can carry a name over to
      // the next start.
      StationRecords first{clock, nullptr, nullptr};
      MainWindow window;
      window.attachStation(first, noStore(), dialogs);
      window.rememberGeometry();
      window.show();
      // The field may already hold the previous case's operator. Without the clear, typing "ana"
      // in the second case would add to the "ana" restored from the first.
      window.stationBar()->operatorField().clear();
      QTest::keyClicks(&window.stationBar()->operatorField(), QString::fromLatin1(c.typed));
      QTest::keyClicks(&window.stationBar()->packField(), QStringLiteral("PK-0042"));
      ASSERT_EQ(first.pack(), "PK-0042");
      window.close();
      window.stationStore()->waitForDone();
    }
    StationRecords next{clock, nullptr, nullptr};
    // Set before the window is attached and the settings are read, so that the saved "ana" gets
    // its chance to displace "bo" and must not.
    if (c.named) next.setOperator(c.named);
    MainWindow window;
    window.attachStation(next, noStore(), dialogs);
    window.rememberGeometry();
    EXPECT_EQ(window.stationBar()->operatorField().text().toStdString(), c.shown);
    // An empty field is not an empty name in the records: there it reads as kUnknown, as does a
    // pack that was not scanned.
    EXPECT_EQ(next.operatorName(), *c.shown ? c.shown : StationRecords::kUnknown);
    EXPECT_TRUE(window.stationBar()->packField().text().isEmpty());
    EXPECT_EQ(next.pack(), StationRecords::kUnknown);
    window.stationStore()->waitForDone();
  }
}

// ---- Layout ----

using WindowLayout = UserConfig;

TEST_F(WindowLayout, ALargerWindowGivesItsRoomToTheTabs) {
  ui::WindowSystem windows;
  ui::UserControl surface("ctlTest", windows, windows.create("Container"));
  surface.move(0, 0, 6000, 3000);
  MainWindow window;
  window.addControlTab("Test", surface);
  window.attachStation(records, noStore(), dialogs);
  window.show();
  QCoreApplication::processEvents();
  // Measured after the events have run, when the first layout is settled. The whole growth of 200
  // by 150 must then go to the tabs while the station bar keeps its height.
  const QSize tabs = window.tabs().size();
  const int bar = window.stationBar()->height();
  window.resize(window.size() + QSize(200, 150));
  QCoreApplication::processEvents();
  EXPECT_EQ(window.tabs().size(), tabs + QSize(200, 150));
  EXPECT_EQ(window.stationBar()->height(), bar);
  window.stationStore()->waitForDone();
}

// A page larger than the screen's room scrolls instead of pushing the window past the screen.
TEST_F(WindowLayout, APageLargerThanTheScreenScrollsInAWindowThatFitsIt) {
  ui::WindowSystem windows;
  ui::UserControl surface("ctlTest", windows, windows.create("Container"));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The model counts 15 units to a pixel here, so the page is 300 pixels wider and higher than the
  // screen's free area. The button ends 100 units short of the lower right corner, where only
  // scrolling can reach it.
  surface.move(0, 0, (area.width() + 300) * 15, (area.height() + 300) * 15);
  auto& corner = surface.add<ui::CommandButton>("btnCorner");
  corner.move(surface.width() - 1500, surface.height() - 600, 1400, 500);
  MainWindow window;
  window.addControlTab("Test", surface);
  window.attachStation(records, noStore(), dialogs);
  window.show();
  QCoreApplication::processEvents();
  EXPECT_LE(window.width(), area.width());
  EXPECT_LE(window.height(), area.height());
  // The size hint has to fit as well: a larger minimum would push the window past the screen at
  // the next layout.
  EXPECT_LE(window.minimumSizeHint().height(), area.height());
  QScrollArea* scroll = window.pageScroll(surface);
  ASSERT_NE(scroll, nullptr);
  auto* button = window.findChild<QPushButton*>(QStringLiteral("btnCorner"));
  ASSERT_NE(button, nullptr);
  scroll->ensureWidgetVisible(button, 0, 0);
  QCoreApplication::processEvents();
  // The button's place is taken in the window's coordinates after scrolling, and its whole
  // rectangle must lie inside the window.
  const QRect shown(button->mapTo(&window, QPoint(0, 0)), button->size());
  EXPECT_TRUE(window.rect().contains(shown)) << "the corner button cannot be reached";
  window.stationStore()->waitForDone();
}

// While a call from one tab's screen runs, the other tab's gauge buttons are grey, its other
// buttons not; afterwards each shows what its model says.
TEST_F(WindowLayout, AnOperationInOneTabGreysTheOthersGaugeButtons) {
  ui::WindowSystem windows;
  ui::UserControl chem("ctlChem", windows, windows.create("ContainerA"));
  ui::UserControl cal("ctlCal", windows, windows.create("ContainerB"));
  chem.move(0, 0, 6000, 3000);
  cal.move(0, 0, 6000, 3000);
  auto& update = chem.add<ui::CommandButton>("btnWriteChemistry");
  update.move(100, 100, 2000, 400);
  auto& step = cal.add<ui::CommandButton>("btnCalibrate");
  step.move(100, 100, 2000, 400);
  auto& other = cal.add<ui::CommandButton>("btnExportReadings");
  other.move(100, 700, 2000, 400);
  MainWindow window;
  window.addControlTab("Chemistry", chem);
  window.addControlTab("Calibration", cal);
  window.show();
  QCoreApplication::processEvents();
  auto widget = [&](const char* name) {
    return window.findChild<QPushButton*>(QString::fromLatin1(name));
  };
  // Each flag starts as the opposite of what is expected, so the case also fails if the Click
  // handler never runs.
  bool stepDuring = true, otherDuring = false, updateDuring = false;
  // The widgets are read from inside the handler, because the greying lasts only as long as the
  // call does.
  update.Click.connect([&] {
    stepDuring = widget("btnCalibrate")->isEnabled();
    otherDuring = widget("btnExportReadings")->isEnabled();
    updateDuring = widget("btnWriteChemistry")->isEnabled();
  });
  widget("btnWriteChemistry")->click();
  EXPECT_FALSE(stepDuring) << "a calibration step could be started during the update";
  EXPECT_TRUE(otherDuring);
  EXPECT_TRUE(updateDuring);
  EXPECT_TRUE(widget("btnCalibrate")->isEnabled()) << "still grey after the update";
  // Switching the model's button off afterwards must still reach the widget: the greying during
  // the call must not cut the widget loose from its model.
  step.setEnabled(false);
  EXPECT_FALSE(widget("btnCalibrate")->isEnabled());
}

}  // namespace
}  // namespace kv::app::qt
