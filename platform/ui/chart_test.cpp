/*
 * Checks which points a chart keeps, refuses and drops, and the exact text of its CSV, by calling
 * the model directly without a window.
 */
#include "platform/ui/chart.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv::ui {
namespace {

TEST(Chart, KeepsTheHistoryAndNothingWhilePaused) {
  Chart c("chtReadings");
  const int v = c.addSeries("voltage", "mV", 0), t = c.addSeries("temperature", "degC", 1);
  c.setHistorySeconds(10);
  int changes = 0;
  c.observe([&](Control&, Prop p) { changes += p == Prop::Points; });
  for (int s = 0; s <= 20; ++s) c.append(v, s, 3800 + s);
  // The last append, at 20, drops what is older than 20 - 10 = 10; the point at 10 itself stays,
  // which makes 11.
  EXPECT_EQ(c.series()[v].points.size(), 11u) << "seconds 10 to 20";
  EXPECT_EQ(c.series()[v].points.front().t, 10);
  EXPECT_GT(changes, 0) << "the window is told";
  c.setPaused(true);
  c.append(v, 21, 1);
  c.setPaused(false);
  EXPECT_EQ(c.series()[v].points.back().t, 20) << "nothing while paused";
  struct {
    int series;
    double value;
  } refused[] = {{7, 1}, {-1, 1}, {t, NAN}, {t, INFINITY}};
  for (const auto& r : refused) c.append(r.series, 22, r.value);
  EXPECT_TRUE(c.series()[t].points.empty());
  c.append(t, 20, 25);
  // The temperature point at 20 goes once the voltage reaches 31, as 20 is less than 31 - 10.
  for (int s = 21; s <= 40; ++s) c.append(v, s, 3800);
  EXPECT_TRUE(c.series()[t].points.empty()) << "a series that stopped keeps no old point";
  EXPECT_EQ(c.seriesIndex("temperature"), t);
  EXPECT_EQ(c.seriesIndex("current"), -1);
}

TEST(Chart, CsvHasALineATimeWithEachSeriesValue) {
  Chart c("c");
  const int a = c.addSeries("voltage", "mV", 0), b = c.addSeries("current", "mA", 1);
  c.append(a, 1, 3800);
  c.append(b, 1, -2000);
  c.append(a, 2, 3801.5);
  // The current has no point at 2, so that line ends in a bare comma and keeps its column count.
  EXPECT_EQ(c.csv(), "time,voltage,current\n1.000,3800,-2000\n2.000,3801.5,\n");
}

}  // namespace
}  // namespace kv::ui
