// The window during long operations and what it says it talks to: waits that sleep in Qt's
// loop, the busy cursor and status, closing while an operation runs, the back-end in the
// title, plug-in windows placed over their owner and cancelled by Escape, a progress bar that
// moves with every block, and the wheel on a monitor left of the primary one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "chemistry/core/programming.h"
#include "chemistry/screens/mouse_wheel.h"
#include "chemistry/screens/progress_window.h"
#include "desktop/dialogs.h"
#include "desktop/event_loop.h"
#include "desktop/form_windows.h"
#include "desktop/main_window.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "sim/sim_gauge.h"
#include "xcfg/model.h"

namespace kv::app::qt {
namespace {

// Lets Qt's own loop run until it has gone idle once more.
void settle() {
  QEventLoop loop;
  QTimer::singleShot(30, &loop, &QEventLoop::quit);
  loop.exec();
}

// Lets Qt's own loop run, as the application's does, until `done` holds, however loaded the
// machine (at most 5 s).
void settleUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QElapsedTimer t;
  t.start();
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done() || t.elapsed() > 5000) loop.quit();
  });
  check.start(5);
  loop.exec();
}

bool busyCursorShown() {
  return QApplication::overrideCursor() &&
         QApplication::overrideCursor()->shape() == Qt::BusyCursor;
}

// ---- Waits ----

// A poll loop of doEvents calls, as the plug-ins' waits are, turns a few times while it waits
// for an event 30 ms away; one that spins turns thousands of times.
TEST(WaitInTheWindow, APollLoopSleepsBetweenEventsInsteadOfSpinning) {
  RealClock clock;
  auto pump = installEventPump(clock);
  bool arrived = false;
  QTimer::singleShot(30, qApp, [&] { arrived = true; });
  int turns = 0;
  while (!arrived && turns < 1000) {
    clock.doEvents();
    ++turns;
  }
  EXPECT_TRUE(arrived);
  EXPECT_LE(turns, 20);
}

class Painted : public QWidget {
 public:
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(WaitInTheWindow, ABlockingSleepRepaintsTheWindowAndRunsNothingElse) {
  RealClock clock;
  auto pump = installEventPump(clock);
  Painted window;
  window.resize(100, 100);
  window.show();
  settle();
  bool posted = false;
  int ticks = 0;
  ClockTimer timer(clock, [&] { ++ticks; });
  timer.setInterval(1);
  timer.setEnabled(true);
  clock.post([&] { posted = true; });
  const int before = window.paints;
  window.update();
  clock.sleepMs(20);
  EXPECT_GT(window.paints, before) << "the window did not repaint during the sleep";
  EXPECT_FALSE(posted);
  EXPECT_EQ(ticks, 0);
  clock.doEvents();
  EXPECT_TRUE(posted) << "what the sleep held back runs at the next wait";
  EXPECT_GE(ticks, 1);
}

// ---- Busy ----

class BusyWindow : public ::testing::Test {
 protected:
  void make(int busyAfterMs) {
    pump = std::make_unique<QtEventPump>(clock, busyAfterMs);
    pump->setBusyHandler([this](bool busy) { window.setBusy(busy); });
    pump->setIdleHandler([this] { window.idle(); });
    window.setBusyQuery([this] { return pump->insideCall(); });
    window.setCloseHandler([this] { ++closes; });
    window.show();
  }
  // A plug-in's handler that waits, started from Qt's own loop as a click is; returns once it
  // has ended and the loop has gone idle after it.
  void runCall(std::function<void()> call) {
    bool ended = false;
    QTimer::singleShot(0, qApp, [&ended, call = std::move(call)] {
      call();
      ended = true;
    });
    settleUntil([&] { return ended; });
    settle();
  }
  // Closes the window during a call, answers the question; whether a stop was asked for.
  bool closeAnswering(QMessageBox::StandardButton answer) {
    bool stopAsked = false;
    window.setStopHandler([&] { stopAsked = true; });
    runCall([&] {
      clock.doEvents();
      window.close();
      ASSERT_NE(window.closeQuestion(), nullptr);
      window.closeQuestion()->button(answer)->click();
    });
    return stopAsked;
  }
  QString status() const { return const_cast<MainWindow&>(window).statusBar()->currentMessage(); }

  RealClock clock;
  std::unique_ptr<QtEventPump> pump;
  MainWindow window;
  int closes = 0;
};

TEST_F(BusyWindow, ACallLongerThanAMomentShowsTheBusyCursorAndStatusUntilItEnds) {
  make(0);
  QString during;
  bool cursorDuring = false;
  runCall([&] {
    clock.doEvents();
    during = status();
    cursorDuring = busyCursorShown();
  });
  EXPECT_EQ(during.toStdString(), "Working\u2026");
  EXPECT_TRUE(cursorDuring);
  EXPECT_TRUE(status().isEmpty()) << "still busy after the call ended";
  EXPECT_FALSE(busyCursorShown());
}

TEST_F(BusyWindow, AShortCallShowsNothing) {
  make(60000);
  QString during = "unset";
  runCall([&] {
    clock.doEvents();
    during = status();
  });
  EXPECT_TRUE(during.isEmpty());
  EXPECT_FALSE(busyCursorShown());
}

// ---- Closing during an operation ----

TEST_F(BusyWindow, ClosingDuringAnOperationAsksAndClosesOnlyOnceItHasEnded) {
  make(0);
  bool openDuring = false, askedDuring = false;
  int closesDuring = -1;
  runCall([&] {
    clock.doEvents();
    window.close();
    QMessageBox* question = window.closeQuestion();
    askedDuring = question && question->text() == MainWindow::kCloseQuestion;
    if (question) question->button(QMessageBox::Yes)->click();
    clock.doEvents();
    openDuring = window.isVisible();
    closesDuring = closes;
  });
  EXPECT_TRUE(askedDuring);
  EXPECT_TRUE(openDuring) << "the window went while the operation was running";
  EXPECT_EQ(closesDuring, 0);
  EXPECT_FALSE(window.isVisible()) << "the window stayed after the operation ended";
  EXPECT_EQ(closes, 1);
}

// A message box the operation shows runs a loop of its own: the operation has not ended.
TEST_F(BusyWindow, AMessageBoxInsideTheOperationDoesNotLetTheWindowClose) {
  make(0);
  bool openDuringBox = false;
  runCall([&] {
    clock.doEvents();
    window.close();
    ASSERT_NE(window.closeQuestion(), nullptr);
    window.closeQuestion()->button(QMessageBox::Yes)->click();
    QEventLoop box;
    QTimer::singleShot(20, &box, &QEventLoop::quit);
    box.exec();
    openDuringBox = window.isVisible();
    clock.doEvents();
  });
  EXPECT_TRUE(openDuringBox);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(closes, 1);
}

TEST_F(BusyWindow, YesStopsTheOperationSafelyThenCloses) {
  make(0);
  EXPECT_TRUE(closeAnswering(QMessageBox::Yes));
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(closes, 1);
}

TEST_F(BusyWindow, NoLetsTheOperationEndThenCloses) {
  make(0);
  EXPECT_FALSE(closeAnswering(QMessageBox::No));
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(closes, 1);
}

TEST_F(BusyWindow, CancelKeepsTheWindow) {
  make(0);
  EXPECT_FALSE(closeAnswering(QMessageBox::Cancel));
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.closePending());
  EXPECT_EQ(closes, 0);
  window.close();  // nothing running: closes at once
  EXPECT_EQ(closes, 1);
}

// ---- What the window talks to ----

TEST(Backend, TitleAndStatusNameTheBackEndAndTheGauge) {
  struct Case {
    const char* backend;
    const char* deviceString;
    const char* text;
  } cases[] = {
      {"simulator", "550.1.10", "simulator, device 550 firmware 1.10"},
      {"i2c-dev /dev/i2c-1", "551.2.05", "i2c-dev /dev/i2c-1, device 551 firmware 2.05"},
      {"i2c-dev /dev/i2c-1 (not opened)", "",
       "i2c-dev /dev/i2c-1 (not opened), no gauge identified"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backendText(c.backend, c.deviceString), c.text);
    MainWindow window;
    window.setBackend(backendText(c.backend, c.deviceString));
    EXPECT_TRUE(window.windowTitle().endsWith(QString::fromUtf8(c.text))) << c.text;
    EXPECT_TRUE(window.windowTitle().startsWith("kvValmo"));
    auto labels = window.statusBar()->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) {
      return l->text() == QString::fromUtf8(c.text);
    })) << c.text;
  }
}

// ---- Plug-in windows ----

class PlugInForms : public ::testing::Test {
 protected:
  PlugInForms() {
    owner.setGeometry(200, 150, 800, 600);
    owner.show();
  }
  QWidget* shown(ui::Form& form) {
    form.show();
    QCoreApplication::processEvents();
    return forms.windowFor(form);
  }

  ui::WindowSystem windows;
  QWidget owner;
  FormWindows forms{windows, &owner};
};

TEST_F(PlugInForms, AWindowLeftToTheSystemOpensCentredOnItsOwner) {
  ui::Form progress("frmProgress", windows);
  progress.setStartUpPosition(ui::Form::StartUp::WindowsDefault);
  progress.move(0, 0, 5400, 1800);
  QWidget* w = shown(progress);
  ASSERT_NE(w, nullptr);
  const QPoint offset = w->frameGeometry().center() - owner.frameGeometry().center();
  EXPECT_LE(offset.manhattanLength(), 2) << "at " << w->x() << "," << w->y();
}

TEST_F(PlugInForms, EscapeClicksAVisibleCancelButtonOnly) {
  struct Case {
    const char* caption;
    bool visible;
    int clicks;
  } cases[] = {{"Cancel", true, 1}, {"&Cancel", true, 1}, {"Cancel", false, 0}, {"OK", true, 0}};
  for (const Case& c : cases) {
    ui::Form wait("frmWait", windows);
    auto& button = wait.add<ui::CommandButton>("CancelButton");
    button.setCaption(c.caption);
    button.setVisible(c.visible);
    int clicks = 0;
    button.Click.connect([&] { ++clicks; });
    QWidget* w = shown(wait);
    ASSERT_NE(w, nullptr);
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_EQ(clicks, c.clicks) << c.caption << (c.visible ? " visible" : " hidden");
  }
}

// ---- The progress window and the boxes of its operation ----

// The chemistry plug-in's progress window over the host's window, as an operation shows it.
class ProgressOverTheWindow : public ::testing::Test {
 protected:
  ProgressOverTheWindow() {
    window.setGeometry(100, 100, 900, 700);
    window.setStopHandler([this] { ++stops; });
    window.show();
    progress.DoProgress("Reading the data flash", "Reading row 3 of 32");
    progress.SetProgress(40);
    QCoreApplication::processEvents();
  }
  QWidget* shown() { return forms.windowFor(progress.form()); }

  ui::WindowSystem windows;
  MainWindow window;
  FormWindows forms{windows, &window};
  chem::ProgressWindow progress{windows};
  int stops = 0;
};

// Kept above every window, it hid the boxes its own operation raised, their buttons with them.
TEST_F(ProgressOverTheWindow, StaysAboveItsOwnerOnlyAndShowsItsPercentage) {
  QWidget* w = shown();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->isVisible());
  EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(w->parentWidget(), &window) << "not owned by the host's window";
  auto* bar = w->findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isTextVisible());
  EXPECT_EQ(bar->text().toStdString(), "40%");
}

TEST_F(ProgressOverTheWindow, CancelAsksTheOperationToStopWhereItIsSafeOnce) {
  struct Case {
    const char* how;
    std::function<void(QWidget&, QPushButton&)> press;
  } cases[] = {
      {"Cancel", [](QWidget&, QPushButton& b) { b.click(); }},
      {"Escape", [](QWidget& w, QPushButton&) { QTest::keyClick(&w, Qt::Key_Escape); }},
  };
  for (const Case& c : cases) {
    stops = 0;
    progress.DoProgress("Writing the data flash", "Writing row 5 of 32");
    QCoreApplication::processEvents();
    QWidget* w = shown();
    ASSERT_NE(w, nullptr);
    QPushButton* cancel = forms.hostCancel(progress.form());
    ASSERT_NE(cancel, nullptr) << c.how;
    EXPECT_TRUE(cancel->isVisible()) << c.how;
    EXPECT_TRUE(cancel->isEnabled()) << c.how;
    EXPECT_TRUE(w->rect().contains(cancel->geometry())) << c.how << ": outside its window";
    c.press(*w, *cancel);
    c.press(*w, *cancel);
    EXPECT_EQ(stops, 1) << c.how;
    EXPECT_TRUE(progress.m_bCancel) << c.how;
    EXPECT_FALSE(cancel->isEnabled()) << c.how;
    progress.StopProgress();
    QCoreApplication::processEvents();
  }
}

// The session's dialogs are made before the window: their boxes still belong over it, so that
// they come above the progress window and centred on the host's window.
TEST_F(ProgressOverTheWindow, BoxesOpenOverTheHostsWindowWithTheProductsName) {
  struct Case {
    const char* title;
    const char* shown;
  } cases[] = {
      {"kv52r280Cal", "kvvalmo \u2014 Calibration"},
      {"kvChem_Tarn", "kvvalmo \u2014 Chemistry"},
      {"Error: kvChem", "kvvalmo \u2014 Chemistry"},
      {"", "kvvalmo"},
      {"Syntax error in Chem.ini", "Syntax error in Chem.ini"},
  };
  for (const Case& c : cases) EXPECT_EQ(boxTitle(c.title), QString::fromUtf8(c.shown)) << c.title;

  QtDialogs dialogs(nullptr);
  QWidget* parent = nullptr;
  QString title;
  QPoint offset;
  QTimer::singleShot(0, qApp, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    parent = box->parentWidget();
    title = box->windowTitle();
    offset = box->frameGeometry().center() - window.frameGeometry().center();
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(dialogs.msgBox("3 of the 32 rows differ", ui::mb::kOkOnly, "kvChem_Tarn"), ui::mb::kOk);
  EXPECT_EQ(parent, &window);
  EXPECT_EQ(title.toStdString(), "kvvalmo \u2014 Chemistry");
  EXPECT_LE(offset.manhattanLength(), 4) << "not centred on the host's window";
}

// The close question is asked while the progress window is up: it is the host's window's own
// box, above the progress window.
TEST_F(ProgressOverTheWindow, TheCloseQuestionIsTheHostWindowsOwn) {
  window.setBusyQuery([] { return true; });
  window.close();
  QMessageBox* question = window.closeQuestion();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->parentWidget(), &window);
  EXPECT_FALSE(shown()->windowFlags() & Qt::WindowStaysOnTopHint);
  question->button(QMessageBox::Cancel)->click();
  window.setBusyQuery(nullptr);
}

// ---- A chemistry update's progress ----

class RecordedProgress : public chem::ChemProgress {
 public:
  void DoProgress(const std::string&, const std::string&) override {}
  void SetProgress(int16_t value) override { values.push_back(value); }
  void StopProgress() override {}
  std::vector<int> values;
};

TEST(UpdateProgress, MovesWithEveryBlockWritten) {
  const std::string data = KV_SAMPLE_SOURCE;
  auto description = xcfg::loadFile(data + "/kv550_1_10.encr");
  ASSERT_TRUE(description.ok) << description.error;
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  host::CfgReader reader(KV_READER_LIBRARY);
  sim::SimConfig config;
  config.style = 6;
  auto gauge = sim::SimGauge::create(clock, description.model, config);
  RecordedProgress bar;
  chem::ChemModule m;
  m.gHost = gauge.get();
  m.clock = &clock;
  m.dialogs = &dialogs;
  m.reader = &reader;
  m.progress = &bar;
  m.hostFolder = data + "/";
  m.gDeviceKey = "550_1_10";
  ASSERT_EQ(chem::WriteChemistry(m, data + "/Plugins/Chemistry/1210.chem", ""), 0);
  ASSERT_FALSE(bar.values.empty());
  EXPECT_EQ(bar.values.front(), 0);
  EXPECT_EQ(bar.values.back(), 100);
  int largestStep = 0;
  for (size_t i = 1; i < bar.values.size(); ++i) {
    EXPECT_GE(bar.values[i], bar.values[i - 1]) << "went back at " << i;
    largestStep = std::max(largestStep, bar.values[i] - bar.values[i - 1]);
  }
  EXPECT_LE(largestStep, 2) << "the bar jumps instead of moving with each block";
  EXPECT_GE(std::set<int>(bar.values.begin(), bar.values.end()).size(), 50u);
}

// ---- The wheel on a monitor left of the primary one ----

TEST(WheelLeftOfThePrimaryScreen, ReachesTheControlAtNegativeX) {
  ui::WindowSystem windows;
  const ui::Hwnd host = windows.create("HostWindow");
  const ui::Hwnd control = windows.create("UserControl", host);
  windows.setRect(host, {-1900, 100, -1000, 800});
  windows.setRect(control, {-1800, 150, -1100, 700});
  std::vector<int> xs;
  chem::WheelTargets targets;
  targets.controlWheel = [&](int, int, int x, int) { xs.push_back(x); };
  chem::WheelHook hook(windows, targets);
  hook.HookWheel(control);
  const ui::WheelParams p = ui::packWheel(0, -120, -1500, 400);
  windows.sendMessage(control, ui::msg::kMouseWheel, p.wParam, p.lParam);
  EXPECT_EQ(xs, std::vector<int>{-1500});
}

}  // namespace
}  // namespace kv::app::qt
