#include "desktop/chart_view.h"

#include <QFontMetricsF>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QResizeEvent>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

#include "desktop/guarded.h"
#include "desktop/style.h"

namespace kv::app::qt {
namespace {

struct Span {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void take(double v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  bool empty() const { return lo > hi; }
};

// Room above and below the values, so that a flat line is not drawn on the frame. A flat line
// of the axis `slot` among `slots` sits at its own height, (slot + 1) / (slots + 1) up the
// chart, so that flat lines on their own axes stay apart instead of covering each other in the
// middle.
void setPaddedRange(QValueAxis& axis, const Span& s, size_t slot, size_t slots) {
  if (s.empty()) {
    axis.setRange(0, 1);
    return;
  }
  if (s.hi > s.lo) {
    const double pad = (s.hi - s.lo) * 0.05;
    axis.setRange(s.lo - pad, s.hi + pad);
    axis.applyNiceNumbers();
    return;
  }
  const double span = 2 * std::max(1.0, std::abs(s.hi) * 0.01);
  const double below = span * static_cast<double>(slot + 1) / static_cast<double>(slots + 1);
  axis.setRange(s.lo - below, s.lo - below + span);
}

QFont smaller(QFont f) {
  f.setPointSizeF(std::max(6.0, f.pointSizeF() - 1));
  return f;
}

}  // namespace

ChartView::ChartView(QWidget* parent) : QChartView(parent) {
  setRenderHint(QPainter::Antialiasing);
  QChart* c = chart();
  c->setMargins(QMargins(2, 2, 2, 2));
  c->setBackgroundRoundness(0);
  // Below the plot, one series a line: a row of them is wider than the narrow chart and would
  // cut their names short.
  c->legend()->detachFromChart();
  c->legend()->setAlignment(Qt::AlignLeft);
  c->legend()->setBackgroundVisible(false);
  c->legend()->setFont(smaller(c->legend()->font()));
  redraw_.setSingleShot(true);
  redraw_.setInterval(kRedrawMs);
  connect(&redraw_, &QTimer::timeout, this, [this] { guarded("chart", [&] { flush(); }); });
}

QString ChartView::unitText(const std::string& unit) {
  if (unit == "degC") return QStringLiteral("\u00B0C");
  return toQString(unit);
}

void ChartView::follow(const ui::Chart& chart) {
  pending_ = chart.series();
  historySeconds_ = chart.historySeconds();
  paused_ = chart.paused();
  dirty_ = true;
  const bool reshaped = pending_.size() != shape_.size() ||
                        !std::equal(pending_.begin(), pending_.end(), shape_.begin(),
                                    [](const auto& s, const auto& k) {
                                      return Shape{s.name, s.unit, s.axis} == k;
                                    });
  if (reshaped || lines_.empty()) {  // a new chart is drawn as it comes
    flush();
    return;
  }
  if (!redraw_.isActive()) redraw_.start();
}

void ChartView::flush() {
  redraw_.stop();
  if (!dirty_) return;
  dirty_ = false;
  std::vector<Shape> shape;
  for (const auto& s : pending_) shape.push_back({s.name, s.unit, s.axis});
  if (shape != shape_ || !time_) {
    shape_ = std::move(shape);
    rebuild();
  }
  fillLines();
  fitAxes();
  chart()->setTitle(paused_ ? QStringLiteral("Paused") : QString());
}

QRectF ChartView::legendArea() const {
  QLegend* legend = chart()->legend();
  const double line = QFontMetricsF(legend->font()).height() + kLegendLineGap;
  const auto entries = static_cast<double>(legend->markers().size());
  const QRectF whole = chart()->rect();
  const double height = std::min(entries * line + 2 * kLegendGap, whole.height() / 2);
  return QRectF(whole.left() + kLegendGap, whole.bottom() - height - kLegendGap,
                whole.width() - 2 * kLegendGap, height);
}

void ChartView::placeLegend() {
  const QRectF area = legendArea();
  chart()->legend()->setGeometry(area);
  chart()->legend()->update();
  QMargins m = chart()->margins();
  m.setBottom(static_cast<int>(std::ceil(area.height())) + 2 * kLegendGap);
  chart()->setMargins(m);
}

void ChartView::resizeEvent(QResizeEvent* event) {
  QChartView::resizeEvent(event);
  guarded("chart", [&] { placeLegend(); });
}

void ChartView::rebuild() {
  QChart* c = chart();
  c->removeAllSeries();
  for (QAbstractAxis* a : c->axes()) {
    c->removeAxis(a);
    delete a;
  }
  lines_.clear();
  values_.clear();
  axisIds_.clear();
  time_ = new QValueAxis;
  time_->setTitleText(QStringLiteral("Time (s)"));
  time_->setLabelFormat(QStringLiteral("%.0f"));
  time_->setTickCount(3);
  c->addAxis(time_, Qt::AlignBottom);
  for (const Shape& s : shape_) {
    auto* line = new QLineSeries;
    line->setName(toQString(s.name) + QStringLiteral(" (") + unitText(s.unit) +
                  QStringLiteral(")"));
    c->addSeries(line);
    line->attachAxis(time_);
    auto at = std::find(axisIds_.begin(), axisIds_.end(), s.axis);
    if (at == axisIds_.end()) {
      auto* axis = new QValueAxis;
      axis->setTitleText(unitText(s.unit));
      axis->setLabelFormat(QStringLiteral("%g"));
      axis->setLinePenColor(line->color());
      axis->setLabelsColor(line->color());
      axis->setTitleBrush(line->color());
      axis->setLabelsFont(smaller(smaller(axis->labelsFont())));
      // A narrow chart has room for the numbers, not for titles: the legend names the units.
      axis->setTitleVisible(false);
      axis->setTickCount(3);
      // Alternating sides; a third axis stands beside the first.
      c->addAxis(axis, values_.size() % 2 == 0 ? Qt::AlignLeft : Qt::AlignRight);
      values_.push_back(axis);
      axisIds_.push_back(s.axis);
      at = axisIds_.end() - 1;
    }
    line->attachAxis(values_[static_cast<size_t>(at - axisIds_.begin())]);
    lines_.push_back(line);
  }
  placeLegend();
}

void ChartView::fillLines() {
  for (size_t i = 0; i < lines_.size() && i < pending_.size(); ++i) {
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(pending_[i].points.size()));
    for (const ui::ChartPoint& p : pending_[i].points) points.append(QPointF(p.t, p.v));
    lines_[i]->replace(points);
  }
}

void ChartView::fitAxes() {
  Span times;
  for (const auto& s : pending_)
    for (const ui::ChartPoint& p : s.points) times.take(p.t);
  // A young chart grows from its first point; a full one scrolls with the newest.
  const double least = std::min(historySeconds_, kLeastSpanSeconds);
  double lo = 0, hi = historySeconds_;
  if (!times.empty() && times.hi - times.lo < least) {
    lo = times.lo;
    hi = times.lo + least;
  } else if (!times.empty()) {
    lo = std::max(times.lo, times.hi - historySeconds_);
    hi = times.hi;
  }
  time_->setRange(lo, hi);
  const double newest = hi;
  for (size_t a = 0; a < values_.size(); ++a) {
    Span values;
    for (const auto& s : pending_)
      if (s.axis == axisIds_[a])
        for (const ui::ChartPoint& p : s.points)
          if (p.t >= lo && p.t <= newest) values.take(p.v);
    setPaddedRange(*values_[a], values, a, values_.size());
  }
}

}  // namespace kv::app::qt
