// Bar charts drawn on the server as inline SVG: no script, nothing fetched, no inline styles.
// Each bar is a link with its value as a tooltip, so a chart is read and followed like a table.
// A chart is a tree of elements, written as markup into the page and given as the same tree to
// the page's script, which rebuilds it node by node.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::dashboard {

// An element with its attributes in order, its text and its children.
struct Element {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes{};
  std::string text{};
  std::vector<Element> children{};
  bool operator==(const Element&) const = default;
};

// The element as markup, every text and attribute escaped; an empty element inside <svg> closes
// itself.
std::string markupOf(const Element& e);

struct ChartBar {
  std::string label{};  // under the bar: "08"
  // The bar's height against the chart's top; nothing: no bar (e.g. a yield of no packs).
  std::optional<double> value{};
  std::string title{};  // its tooltip: "08:00: 12 runs"
  std::string href{};   // where the bar leads; empty: no link
};

struct BarChart {
  std::string name{};  // the chart's accessible name and title
  std::string cls{};   // classes of the <svg> beside "chart"
  // The value at the top of the axis; 0: the greatest bar's (at least 1).
  double top = 0;
  std::string topLabel{}, bottomLabel{};      // the axis's labels; empty: the numbers themselves
  bool small = false;                         // a station's chart beside the others
  std::string emptyText = "Nothing to show";  // across a chart with no bar above 0
  std::vector<ChartBar> bars{};
};

// Every `kLabelEvery`-th bar's label is written under it, counted from the first.
inline constexpr int kLabelEvery = 3;
// The plot's height in SVG units, and a small chart's. A day's large chart is 359 units wide: a
// phone shows it whole.
inline constexpr int kPlotHeight = 100;
inline constexpr int kSmallPlotHeight = 40;

// The chart as an <svg role="img"> element.
Element barChart(const BarChart& chart);
std::string svgBarChart(const BarChart& chart);

// A bar's height in SVG units for `value` on a plot of `height` whose top is `top`.
double barHeight(double value, double top, int height);

}  // namespace kv::dashboard
