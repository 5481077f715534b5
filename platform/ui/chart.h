// A trend chart: named series of (time, value) points over a bounded history, each on an axis
// of its own unit. The window draws it; tests and scripts read the points. Times are seconds
// on the caller's clock.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/ui/control.h"

namespace kv::ui {

struct ChartPoint {
  double t = 0;
  double v = 0;
};

struct ChartSeries {
  std::string name;  // "voltage"
  std::string unit;  // "mV"
  int axis = 0;      // series on one axis share its scale
  std::deque<ChartPoint> points;
};

class Chart : public Control {
 public:
  explicit Chart(std::string name);

  // The new series' index.
  int addSeries(std::string name, std::string unit, int axis);
  const std::vector<ChartSeries>& series() const { return series_; }
  // -1 when there is none of that name.
  int seriesIndex(const std::string& name) const;

  // Points of every series older than the history before `t` go; nothing is added while
  // paused, or to a series that does not exist, or when the value is not a finite number.
  void append(int series, double t, double v);
  void clear();

  void setHistorySeconds(double s);
  double historySeconds() const { return historySeconds_; }
  void setPaused(bool paused);
  bool paused() const { return paused_; }

  // Every point in time order as CSV: a header "time" and the series' names, then one line a
  // time (seconds, three decimals) with each series' value at it, empty where a series has none.
  std::string csv() const;

 private:
  std::vector<ChartSeries> series_;
  double historySeconds_ = 600;
  bool paused_ = false;
};

}  // namespace kv::ui
