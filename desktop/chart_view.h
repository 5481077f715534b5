// A ui::Chart drawn with Qt Charts: one line a series, a time axis in seconds over the chart's
// history ending at the newest point (a chart younger than a minute spans one from its first),
// and one value axis a distinct axis index, titled with its unit. The view keeps a copy of what it
// was last given, so it never reaches back into a model that may be gone, and redraws at most once
// a kRedrawMs however often it is given one. The legend lies below the plot, a series a line; a
// flat line sits at its own height on its axis, so that flat lines stay apart.
#pragma once

#include <QChartView>
#include <QTimer>
#include <string>
#include <vector>

#include "platform/ui/chart.h"

QT_BEGIN_NAMESPACE
class QLineSeries;
class QValueAxis;
QT_END_NAMESPACE

namespace kv::app::qt {

class ChartView : public QChartView {
 public:
  static constexpr int kRedrawMs = 250;
  static constexpr double kLeastSpanSeconds = 60;

  explicit ChartView(QWidget* parent = nullptr);

  // The chart's series and points, drawn within kRedrawMs.
  void follow(const ui::Chart& chart);
  // What follow() was last given, drawn now.
  void flush();

  // One a series in the chart's order.
  const std::vector<QLineSeries*>& lines() const { return lines_; }
  QValueAxis* timeAxis() const { return time_; }
  // One a distinct axis index, in the order the series first name them.
  const std::vector<QValueAxis*>& valueAxes() const { return values_; }
  // "°C" for the model's "degC"; any other unit as it is.
  static QString unitText(const std::string& unit);
  // Where the legend lies: below the plot, as tall as its lines need (at most half the chart).
  QRectF legendArea() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Shape {
    std::string name, unit;
    int axis;
    bool operator==(const Shape&) const = default;
  };
  static constexpr int kLegendGap = 2;
  static constexpr double kLegendLineGap = 12;  // between two series' lines in the legend
  void rebuild();
  void placeLegend();
  void fillLines();
  void fitAxes();

  QTimer redraw_;
  std::vector<Shape> shape_;  // what the lines and axes were made for
  std::vector<ui::ChartSeries> pending_;
  double historySeconds_ = 600;
  bool paused_ = false, dirty_ = false;
  std::vector<QLineSeries*> lines_;
  QValueAxis* time_ = nullptr;
  std::vector<QValueAxis*> values_;
  std::vector<int> axisIds_;  // the model's index of each value axis
};

}  // namespace kv::app::qt
