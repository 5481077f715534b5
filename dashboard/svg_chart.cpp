/*
 * Turns a list of bars into a tree of SVG elements and, on request, into markup. barChart picks
 * one of two layouts, settles the value at the top of the axis, and adds title, axis, columns,
 * labels and, when no bar is above 0, a notice across the plot. Coordinates come from the layout
 * through xOf and barHeight, with y growing downwards as SVG has it. Texts stay raw in the tree;
 * write escapes them as it prints, so a caller that uses the tree itself gets them unescaped.
 */
#include "dashboard/svg_chart.h"

#include <algorithm>
#include <cstdio>

#include "dashboard/html.h"

namespace kv::dashboard {
namespace {

// The sizes of a chart, in SVG units.
struct Layout {
  // Width of a bar and of the space before it, the margins around the plot (the axis labels stand
  // in the left one, the bar labels in the lower one) and the plot's height. A large chart is 10 +
  // 100 + 18 = 128 units high, a small one 6 + 40 + 14 = 60.
  int bar, gap, left, above, below, plot;
};
constexpr Layout kLarge = {
    .bar = 10, .gap = 3, .left = 44, .above = 10, .below = 18, .plot = kPlotHeight};
constexpr Layout kSmall = {
    .bar = 6, .gap = 2, .left = 40, .above = 6, .below = 14, .plot = kSmallPlotHeight};

// One decimal at most, with a closing ".0" dropped: 33.333 gives "33.3" and 50 gives "50".
std::string number(double v) {
  char out[32];
  std::snprintf(out, sizeof out, "%.1f", v);
  std::string s = out;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

// The search starts at 1, so a chart of zeros or without values still has a top to divide by, and
// a lone 0.5 fills half the plot instead of all of it.
double topOf(const BarChart& c) {
  if (c.top > 0) return c.top;
  double most = 1;
  for (const ChartBar& b : c.bars)
    if (b.value) most = std::max(most, *b.value);
  return most;
}

// `x` is the point the anchor refers to: with "end" the text finishes there, with "middle" it is
// centred on it.
Element text(const char* cls, double x, double y, const char* anchor, const std::string& s) {
  return {
      .tag = "text",
      .attributes = {{"class", cls}, {"x", number(x)}, {"y", number(y)}, {"text-anchor", anchor}},
      .text = s};
}

Element line(double x1, double y1, double x2, double y2) {
  return {.tag = "line",
          .attributes = {{"x1", number(x1)},
                         {"y1", number(y1)},
                         {"x2", number(x2)},
                         {"y2", number(y2)},
                         {"stroke", "currentColor"}}};
}

Element rect(const char* cls, double x, double y, double width, double height, const char* fill) {
  return {.tag = "rect",
          .attributes = {{"class", cls},
                         {"x", number(x)},
                         {"y", number(y)},
                         {"width", number(width)},
                         {"height", number(height)},
                         {"fill", fill}}};
}

Element axis(const Layout& l, double width, const std::string& top, const std::string& bottom) {
  // The y of the baseline, 110 in a large chart. Bars end on it too, because column counts their
  // height up from the same sum.
  const double base = l.above + l.plot;
  return {.tag = "g",
          .attributes = {{"class", "axis"}},
          .children = {line(l.left, base, width, base), line(l.left, l.above, l.left, base),
                       text("axis-label", l.left - 3, l.above + 4, "end", top),
                       text("axis-label", l.left - 3, base, "end", bottom)}};
}

// Left edge of bar `i`. Given the number of bars it yields the chart's width, closing gap
// included: 24 small bars make 40 + 2 + 24 * 8 = 234.
double xOf(const Layout& l, size_t i) { return l.left + l.gap + double(i) * (l.bar + l.gap); }

Element column(const Layout& l, size_t i, const ChartBar& b, double top) {
  const double x = xOf(l, i);
  // Without an address the column is a plain group, since a link has to lead somewhere.
  Element c{.tag = b.href.empty() ? "g" : "a", .attributes = {{"class", "column"}}};
  if (!b.href.empty()) c.attributes.emplace_back("href", b.href);
  c.children.push_back({.tag = "title", .text = b.title});
  // The whole column takes the pointer, so a bar of nothing is still there to follow.
  c.children.push_back(rect("slot", x, l.above, l.bar, l.plot, "transparent"));
  // A missing value and a value of 0 both leave the bar out. Otherwise its top edge is the
  // baseline less its height: 25 of 100 on a large plot is 25 high and starts at y = 85.
  if (const double h = b.value ? barHeight(*b.value, top, l.plot) : 0; h > 0)
    c.children.push_back(rect("bar", x, l.above + l.plot - h, l.bar, h, "currentColor"));
  return c;
}

void write(const Element& e, bool inSvg, std::string& out) {
  // Once inside <svg>, the whole subtree counts as SVG.
  inSvg = inSvg || e.tag == "svg";
  out += "<" + e.tag;
  for (const auto& [name, value] : e.attributes)
    out += " " + name + "=\"" + escapeHtml(value) + "\"";
  // HTML ignores the slash on an ordinary element and would leave a <p/> open, so the short form
  // is kept to SVG.
  if (inSvg && e.text.empty() && e.children.empty()) {
    out += "/>";
    return;
  }
  out += ">" + escapeHtml(e.text);
  // Line breaks only make the markup readable. Links and groups get none after their opening tag,
  // which keeps a column's tooltip right behind it.
  if (!e.children.empty() && e.tag != "a" && e.tag != "g") out += "\n";
  for (const Element& c : e.children) write(c, inSvg, out);
  out += "</" + e.tag + ">";
  if (e.tag == "g" || e.tag == "a" || !e.children.empty()) out += "\n";
}

}  // namespace

std::string markupOf(const Element& e) {
  std::string out;
  write(e, false, out);
  return out;
}

// Cuts a value above the top down to the plot's height: 20 against a top of 10 fills it. A top of
// 0 or less yields 0 instead of a division.
double barHeight(double value, double top, int height) {
  if (top <= 0 || value <= 0) return 0;
  return std::min(value, top) / top * height;
}

Element barChart(const BarChart& c) {
  const Layout& l = c.small ? kSmall : kLarge;
  const double top = topOf(c);
  const double width = xOf(l, c.bars.size());
  const double height = l.above + l.plot + l.below;
  Element svg{.tag = "svg",
              .attributes = {{"class", c.cls.empty() ? "chart" : "chart " + c.cls},
                             {"role", "img"},
                             {"aria-label", c.name},
                             {"viewBox", "0 0 " + number(width) + " " + number(height)},
                             {"width", number(width)},
                             {"height", number(height)}}};
  // A <title> that is the first child names the whole drawing.
  svg.children.push_back({.tag = "title", .text = c.name});
  svg.children.push_back(axis(l, width, c.topLabel.empty() ? number(top) : c.topLabel,
                              c.bottomLabel.empty() ? "0" : c.bottomLabel));
  Element bars{.tag = "g", .attributes = {{"class", "bars"}}};
  Element labels{.tag = "g", .attributes = {{"class", "hours"}}};
  for (size_t i = 0; i < c.bars.size(); ++i) {
    bars.children.push_back(column(l, i, c.bars[i], top));
    if (i % kLabelEvery == 0)
      labels.children.push_back(text("hour", xOf(l, i) + l.bar / 2.0,
                                     l.above + l.plot + l.below - 4, "middle", c.bars[i].label));
  }
  svg.children.push_back(std::move(bars));
  svg.children.push_back(std::move(labels));
  // True for a chart without bars as well, since none_of holds on an empty range.
  const bool empty = std::none_of(c.bars.begin(), c.bars.end(),
                                  [](const ChartBar& b) { return b.value && *b.value > 0; });
  if (empty)
    svg.children.push_back(
        text("empty", (l.left + width) / 2, l.above + l.plot / 2.0, "middle", c.emptyText));
  return svg;
}

std::string svgBarChart(const BarChart& c) { return markupOf(barChart(c)); }

}  // namespace kv::dashboard
