// The readings chart in the window: a ui::Chart rendered with Qt Charts where the control model
// places it, its lines and axes following the model's points, and the trend the calibration
// screen's scan ticks draw over 30 s of virtual time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QImage>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/chart_view.h"
#include "desktop/renderer.h"
#include "desktop/screenshot.h"
#include "platform/clock/clock.h"
#include "platform/fs/temp_dir.h"
#include "platform/ui/chart.h"
#include "platform/ui/controls.h"
#include "station/host_session.h"

namespace kv::app::qt {
namespace {

namespace stdfs = std::filesystem;

// A surface with a readings chart as the calibration screen has one: three series, each on
// an axis of its own.
class ChartOnSurface : public ::testing::Test {
 protected:
  // The surface is 9000 by 6000 twips, which at 15 twips a pixel is the 600 by 400 given to
  // `host`. The series are added in the order that appendAll() relies on for its indexes 0, 1 and
  // 2.
  ChartOnSurface() {
    surface.move(0, 0, 9000, 6000);
    chart.move(600, 300, 6000, 4500);
    chart.addSeries("voltage", "mV", 0);
    chart.addSeries("temperature", "degC", 1);
    chart.addSeries("current", "mA", 2);
    host.resize(600, 400);
    renderer = std::make_unique<Renderer>(surface, &host);
    host.show();
    settle();
  }
  void settle() {
    renderer->flush();
    QCoreApplication::processEvents();
  }
  // Throws instead of asserting, because gtest's fatal assertions work only in functions that
  // return void; gtest reports the exception as a failure of the running test.
  ChartView& view() {
    auto* v = dynamic_cast<ChartView*>(renderer->widgetFor(chart));
    if (!v) throw std::runtime_error("the chart has no chart view");
    return *v;
  }
  void appendAll(double t, double mv, double degC, double ma) {
    chart.append(0, t, mv);
    chart.append(1, t, degC);
    chart.append(2, t, ma);
  }

  // The order of the members matters: `surface` is built from `windows` and `container`, and
  // `renderer`, declared last, is destroyed before the surface and the host widget it was given.
  ui::WindowSystem windows;
  ui::Hwnd container = windows.create("Container");
  ui::UserControl surface{"ctlCal", windows, container};
  ui::Chart& chart = surface.add<ui::Chart>("chtReadings");
  QWidget host;
  std::unique_ptr<Renderer> renderer;
};

TEST_F(ChartOnSurface, EachSeriesIsALineOnTheAxisOfItsUnit) {
  appendAll(10, 3850, 24.3, -750);
  appendAll(12, 3860, 24.5, -700);
  settle();
  ChartView& v = view();
  // At 15 twips a pixel the chart's 600, 300, 6000, 4500 become 40, 20, 400, 300.
  EXPECT_EQ(v.geometry(), QRect(40, 20, 400, 300)) << "twips as the model places it";
  EXPECT_TRUE(v.isVisible());
  // The sides follow from the order in which rebuild() makes the axes: even positions go left and
  // odd ones right, so the third axis shares the left side with the first.
  const struct {
    const char* line;
    const char* axis;
    Qt::Alignment side;
    double v0, v1;
  } expected[] = {{"voltage (mV)", "mV", Qt::AlignLeft, 3850, 3860},
                  {"temperature (\u00B0C)", "\u00B0C", Qt::AlignRight, 24.3, 24.5},
                  {"current (mA)", "mA", Qt::AlignLeft, -750, -700}};
  ASSERT_EQ(v.lines().size(), 3u);
  ASSERT_EQ(v.valueAxes().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& e = expected[i];
    QLineSeries& line = *v.lines()[i];
    QValueAxis& axis = *v.valueAxes()[i];
    EXPECT_EQ(line.name(), QString::fromUtf8(e.line));
    EXPECT_EQ(line.points(), (QList<QPointF>{{10, e.v0}, {12, e.v1}})) << e.line;
    EXPECT_EQ(axis.titleText(), QString::fromUtf8(e.axis));
    EXPECT_EQ(axis.alignment(), e.side) << e.axis;
    EXPECT_TRUE(line.attachedAxes().contains(&axis)) << e.line;
    EXPECT_TRUE(line.attachedAxes().contains(v.timeAxis())) << e.line;
    EXPECT_LE(axis.min(), e.v0) << e.axis;
    EXPECT_GE(axis.max(), e.v1) << e.axis;
  }
  EXPECT_EQ(v.chart()->axes().size(), 4) << "three value axes and the time";
  // The two points span only 2 s, less than the 60 s minimum, so the axis runs from the first
  // point at 10 to 70 instead of ending at the newest.
  EXPECT_DOUBLE_EQ(v.timeAxis()->min(), 10) << "a young chart grows from its first point";
  EXPECT_DOUBLE_EQ(v.timeAxis()->max(), 10 + ChartView::kLeastSpanSeconds);
}

TEST_F(ChartOnSurface, SeriesOfOneAxisShareIt) {
  // A fourth series changes the shape that the view was built for, so its lines and axes are made
  // anew. Axis index 0 is already known by then, which is why there are four lines but still three
  // value axes.
  chart.addSeries("cell 2", "mV", 0);
  chart.append(0, 1, 3600);
  chart.append(3, 1, 4100);
  settle();
  ChartView& v = view();
  ASSERT_EQ(v.lines().size(), 4u);
  ASSERT_EQ(v.valueAxes().size(), 3u);
  QValueAxis* mv = v.valueAxes()[0];
  EXPECT_TRUE(v.lines()[3]->attachedAxes().contains(mv));
  EXPECT_LE(mv->min(), 3600);
  EXPECT_GE(mv->max(), 4100) << "the axis spans both cells";
}

TEST_F(ChartOnSurface, TheLinesFollowAppendsAFewTimesASecondAndScrollWithTheNewest) {
  chart.setHistorySeconds(60);
  appendAll(0, 3800, 25, -100);
  settle();
  // Fifty appends, at t = 2, 4 up to 100. They change the points but not the series, so the view
  // has no reason to redraw at once as it does for a new shape.
  for (int t = 2; t <= 100; t += 2) appendAll(t, 3800 + t, 25, -100 - t);
  ChartView& v = view();
  // No event loop has run since the appends, so the redraw timer cannot have fired and the line
  // still holds just the point at t = 0.
  EXPECT_EQ(v.lines()[0]->count(), 1) << "fifty ticks in a row are one redraw, not fifty";

  settle();
  for (size_t i = 0; i < 3; ++i) {
    const auto& points = chart.series()[i].points;
    ASSERT_EQ(v.lines()[i]->count(), static_cast<int>(points.size()));
    EXPECT_EQ(v.lines()[i]->at(0), QPointF(points.front().t, points.front().v));
    EXPECT_EQ(v.lines()[i]->at(v.lines()[i]->count() - 1), QPointF(100, points.back().v));
  }
  // With the newest point at 100 and a history of 60 s, the oldest point left is the one at 40,
  // and the time axis starts there too.
  EXPECT_EQ(v.lines()[0]->at(0).x(), 40) << "only the last 60 s";
  EXPECT_DOUBLE_EQ(v.timeAxis()->min(), 40);
  EXPECT_DOUBLE_EQ(v.timeAxis()->max(), 100);
  // The last tick has 3800 + 100 = 3900 mV and -100 - 100 = -200 mA, the extremes of their series,
  // so each axis must reach at least that far.
  EXPECT_GE(v.valueAxes()[0]->max(), 3900);
  EXPECT_LE(v.valueAxes()[2]->min(), -200);
}

TEST_F(ChartOnSurface, APausedChartSaysSoAndKeepsItsLines) {
  appendAll(2, 3800, 25, -100);
  chart.setPaused(true);
  appendAll(4, 3900, 26, -200);
  settle();
  ChartView& v = view();
  EXPECT_EQ(v.chart()->title(), "Paused");
  // The point appended at t = 4, during the pause, is not recorded. It does not turn up after
  // resuming either: the count of 2 below is made of the points at t = 2 and t = 6.
  EXPECT_EQ(v.lines()[0]->count(), 1);
  chart.setPaused(false);
  appendAll(6, 3900, 26, -200);
  settle();
  EXPECT_EQ(v.chart()->title(), "");
  EXPECT_EQ(v.lines()[0]->count(), 2);
}

TEST_F(ChartOnSurface, AHiddenChartHidesItsView) {
  chart.setVisible(false);
  settle();
  // The view is hidden but still exists, since view() would throw if the renderer had no widget
  // for the chart.
  EXPECT_FALSE(view().isVisible());
  chart.setVisible(true);
  chart.move(300, 150, 3000, 3000);
  settle();
  EXPECT_TRUE(view().isVisible());
  EXPECT_EQ(view().geometry(), QRect(20, 10, 200, 200));
}

// Three readings that do not change: each flat line at its own height, not all across the middle.
TEST_F(ChartOnSurface, FlatLinesOnTheirOwnAxesStayApart) {
  // On axis a of three, a flat line sits (a + 1) / 4 of the way up. For 3800 the span is 2 * 38 =
  // 76 and a quarter of it, 19, lies below, giving 3781 to 3857; 25 sits halfway in 24 to 26, and
  // -500 three quarters up in -507.5 to -497.5.
  for (double t : {10.0, 12.0, 14.0}) appendAll(t, 3800, 25.0, -500);
  settle();
  std::vector<double> heights;
  for (QLineSeries* line : view().lines())
    heights.push_back(view().chart()->mapToPosition(line->at(0), line).y());
  ASSERT_EQ(heights.size(), 3u);
  for (size_t a = 0; a < heights.size(); ++a)
    for (size_t b = a + 1; b < heights.size(); ++b)
      EXPECT_GE(std::abs(heights[a] - heights[b]), 10) << "series " << a << " covers " << b;
}

// Pixels of `color`, give or take the antialiasing, within `area` of the picture.
int pixelsOf(const QImage& image, const QColor& color, const QRect& area) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Each channel may differ by up to 39, so the blended edge pixels of an antialiased line
      // count only where they stay near its colour.
      if (std::abs(c.red() - color.red()) < 40 && std::abs(c.green() - color.green()) < 40 &&
          std::abs(c.blue() - color.blue()) < 40)
        ++n;
    }
  return n;
}

// The calibration screen as the host loads it from a copy of the sample installation.
class CalibrationScreen : public ::testing::Test {
 protected:
  // Done in SetUp() and not in a constructor so that the ASSERT macros can end it early. The
  // installation is copied to a temporary folder because folders and links are added to it.
  void SetUp() override {
    stdfs::copy(KV_SAMPLE_SOURCE, dir.path(), stdfs::copy_options::recursive);
    // Also creates `Plugins` itself if the copy has none; the links made next need that folder to
    // exist.
    stdfs::create_directories(dir.file("Plugins/Projects"));
    for (const char* library : {KV_CAL_LIBRARY, KV_CHEM_LIBRARY, KV_READER_LIBRARY})
      stdfs::create_symlink(library,
                            stdfs::path(dir.file("Plugins")) / stdfs::path(library).filename());
    session = std::make_unique<HostSession>(dir.path(), clock, dialogs);
    std::string error;
    ASSERT_TRUE(session->checkFolder(&error)) << error;
    ASSERT_TRUE(session->openDevice({}, &error)) << error;
    ASSERT_TRUE(session->identify(&error)) << error;
    auto& cal = session->loadPlugin("cal");
    ASSERT_TRUE(cal.control) << cal.failure;
    // Points into the loaded plug-in's control, so it must not be used once the session has
    // terminated its plug-ins.
    surface = &cal.control->surface();
    host.resize(surface->width() / 15, surface->height() / 15);
    renderer = std::make_unique<Renderer>(*surface, &host);
    host.show();
    session->showAll();
  }
  void TearDown() override {
    // The renderer goes first because it was built on the plug-in's surface. gtest calls
    // TearDown() even after SetUp() has failed, so `session` may still be null here.
    renderer.reset();
    if (session) session->terminateAll();
  }

  fs::TempDir dir;
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  // Declared after the folder, clock and dialogs it is constructed with, so that it is destroyed
  // before them.
  std::unique_ptr<HostSession> session;
  ui::UserControl* surface = nullptr;
  QWidget host;
  std::unique_ptr<Renderer> renderer;
};

TEST_F(CalibrationScreen, AScreenshotAfterThirtySecondsOfScanTicksShowsTheTrendOfEachSeries) {
  // The pack warms up while its load grows: three lines of different shapes.
  const sim::Truth steps[] = {{3850, 24.0, -750}, {3900, 26.0, -1500}, {3950, 25.0, -300}};
  for (const auto& truth : steps) {
    session->simulator()->setTruth(truth);
    // Three steps of 10 s make the 30 s of the test. The time is virtual, so the scan ticks run
    // without a real wait.
    clock.runFor(10000);
  }
  renderer->flush();
  QCoreApplication::processEvents();

  auto& chart = surface->get<ui::Chart>("chtReadings");
  auto* view = dynamic_cast<ChartView*>(renderer->widgetFor(chart));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->isVisible());
  const QString path = QString::fromStdString(dir.file("calibration.png"));
  // The picture is written to a file and read back, so the pixels checked below are those that a
  // saved screenshot holds.
  ASSERT_TRUE(saveScreenshot(host, path.toStdString()));
  const QImage shot(path);
  ASSERT_FALSE(shot.isNull());
  // Inside the plot, off its frame and the axes drawn in the series' colours.
  const QRect plot = view->chart()
                         ->plotArea()
                         .toRect()
                         .adjusted(3, 3, -3, -3)
                         .translated(view->mapTo(&host, QPoint(0, 0)));
  // The area was shifted by the view's position in `host`, because the screenshot shows the whole
  // host. A plot under 7 pixels wide or high would be invalid after losing 3 on each side, and the
  // pixel counts would then be 0 for a misleading reason.
  ASSERT_TRUE(plot.isValid());
  ASSERT_EQ(view->lines().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    QLineSeries* line = view->lines()[i];
    const std::string name = line->name().toStdString();
    // Fifteen points in 30 s means at least one scan tick every 2 s on average.
    EXPECT_GE(line->count(), 15) << name;
    EXPECT_EQ(line->count(), static_cast<int>(chart.series()[i].points.size())) << name;
    EXPECT_GT(pixelsOf(shot, line->color(), plot), 40) << name;
  }
}

// A steady pack: three flat lines, one an axis. Each sits at a height of its own instead of
// all three across the middle of the plot, and the legend names each in full.
TEST_F(CalibrationScreen, FlatReadingsStayApartAndTheLegendNamesEachInFull) {
  session->simulator()->setTruth({3850, 24.0, -750});
  clock.runFor(30000);
  renderer->flush();
  QCoreApplication::processEvents();
  auto* view =
      dynamic_cast<ChartView*>(renderer->widgetFor(surface->get<ui::Chart>("chtReadings")));
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->lines().size(), 3u);
  std::vector<double> heights;
  for (QLineSeries* line : view->lines()) {
    ASSERT_GT(line->count(), 0) << line->name().toStdString();
    heights.push_back(view->chart()->mapToPosition(line->at(line->count() - 1), line).y());
  }
  for (size_t a = 0; a < heights.size(); ++a)
    for (size_t b = a + 1; b < heights.size(); ++b)
      EXPECT_GE(std::abs(heights[a] - heights[b]), 10)
          << view->lines()[a]->name().toStdString() << " covers "
          << view->lines()[b]->name().toStdString();

  std::vector<std::string> texts;
  // Qt Charts draws legend names as text items and shortens one that lacks room, so a name cut
  // short no longer equals its series' name. The scene holds other texts too, such as axis labels,
  // hence a search and not a comparison by position.
  for (QGraphicsItem* item : view->scene()->items())
    if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible())
      texts.push_back(text->toPlainText().toStdString());
  for (QLineSeries* line : view->lines()) {
    const std::string name = line->name().toStdString();
    EXPECT_NE(std::find(texts.begin(), texts.end(), name), texts.end()) << name << " cut short";
  }
  const QRectF legend = view->chart()->legend()->geometry();
  EXPECT_TRUE(QRectF(view->rect()).contains(legend)) << "the legend lies outside the chart";
  EXPECT_GE(view->chart()->plotArea().bottom(), 0);
  // placeLegend() keeps this true by giving the chart a bottom margin of the legend's height,
  // rounded up, plus 4 pixels, while the legend's top lies only its height plus 2 above the
  // chart's bottom.
  EXPECT_LE(view->chart()->plotArea().bottom(), legend.top()) << "the legend covers the plot";
}

}  // namespace
}  // namespace kv::app::qt
