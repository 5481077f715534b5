/*
 * Keeps the points of a trend chart and turns them into CSV. A change to the series, points,
 * history length or pause state ends in a Points notice to the observers of the chart and its
 * ancestors; a refused append or history length sends none.
 */
#include "platform/ui/chart.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace kv::ui {

Chart::Chart(std::string name) : Control(Kind::Chart, std::move(name)) {}

int Chart::addSeries(std::string name, std::string unit, int axis) {
  series_.push_back({std::move(name), std::move(unit), axis, {}});
  notify(Prop::Points);
  return static_cast<int>(series_.size()) - 1;
}

int Chart::seriesIndex(const std::string& name) const {
  for (size_t i = 0; i < series_.size(); ++i)
    if (series_[i].name == name) return static_cast<int>(i);
  return -1;
}

// The cut-off is strict: with a history of 10, a point at 20 drops those before 10 and keeps one
// at 10. Trimming stops at the first point kept, so it counts on times that do not go backwards.
void Chart::append(int series, double t, double v) {
  if (paused_ || series < 0 || series >= static_cast<int>(series_.size())) return;
  if (!std::isfinite(t) || !std::isfinite(v)) return;
  series_[static_cast<size_t>(series)].points.push_back({t, v});
  // Every series: one that stopped getting values must not keep points past the history.
  for (auto& s : series_)
    while (!s.points.empty() && s.points.front().t < t - historySeconds_) s.points.pop_front();
  notify(Prop::Points);
}

void Chart::clear() {
  for (auto& s : series_) s.points.clear();
  notify(Prop::Points);
}

void Chart::setHistorySeconds(double s) {
  if (!(s > 0) || !std::isfinite(s)) return;
  historySeconds_ = s;
  notify(Prop::Points);
}

void Chart::setPaused(bool paused) {
  paused_ = paused;
  notify(Prop::Points);
}

namespace {
std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}
// Milliseconds, whatever the clock has run for: two ticks never print as one time.
std::string time(double t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", t);
  return text;
}
}  // namespace

std::string Chart::csv() const {
  std::string out = "time";
  for (const auto& s : series_) out += "," + s.name;
  out += "\n";
  // Keyed by exact time, so points of several series at one time share a line, in ascending order;
  // a second point of one series at that time replaces the first.
  std::map<double, std::vector<std::string>> rows;
  for (size_t i = 0; i < series_.size(); ++i)
    for (const auto& p : series_[i].points) {
      auto& row = rows[p.t];
      row.resize(series_.size());
      row[i] = number(p.v);
    }
  for (auto& [t, values] : rows) {
    out += time(t);
    values.resize(series_.size());
    for (const auto& v : values) out += "," + v;
    out += "\n";
  }
  return out;
}

}  // namespace kv::ui
