// Waits in the window: a plug-in's poll loop sleeps in Qt's loop between events, and a
// blocking sleep lets the window repaint while nothing else runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include "app/qt/event_loop.h"

namespace kv::app::qt {
namespace {

// Lets Qt's own loop run until it has gone idle once more.
void settle() {
  QEventLoop loop;
  QTimer::singleShot(30, &loop, &QEventLoop::quit);
  loop.exec();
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
  EXPECT_EQ(ticks, 1);
}

}  // namespace
}  // namespace kv::app::qt

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
