// The charts as text: bars as tall as their values, the empty chart, the ends of a percentage,
// names that are markup, and what a reader of the screen is given.
#include "dashboard/svg_chart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dashboard/dashboard_fixture.h"

namespace kv::dashboard {
namespace {

using testing::between;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The heights of the drawn bars, in order.
std::vector<double> barHeights(const std::string& svg) {
  // Cuts each bar's attributes out of the markup and reads the height from them. Heights are
  // printed with one decimal, so the expected values in the tests are chosen to need no more.
  std::vector<double> out;
  for (const std::string& bar : between(svg, "<rect class=\"bar\"", "/>"))
    out.push_back(std::stod(between(bar, "height=\"", "\"").at(0)));
  return out;
}

// A bar that links somewhere unless told otherwise, so it is drawn as an <a> column.
ChartBar bar(std::optional<double> value, const std::string& href = "/runs?day=2026-12-23") {
  return {.label = "08", .value = value, .title = "a bar", .href = href};
}

// Checks the scale from value to height on the large plot of 100 units, with the top given or
// derived from the bars.
TEST(SvgChart, BarsAreAsTallAsTheirValues) {
  struct {
    const char* what;
    // 0 leaves the top to the greatest bar, so 1, 2 and 4 are measured against 4 and stand 25, 50
    // and 100 high.
    double top;
    std::vector<std::optional<double>> values;
    // May be shorter than `values`: an hour without a value and one of 0 draw no bar.
    std::vector<double> heights;  // of the bars drawn
  } cases[] = {
      {"the greatest bar is the top", 0, {1, 2, 4}, {25, 50, kPlotHeight}},
      {"a top given", 10, {5, 10}, {kPlotHeight / 2.0, kPlotHeight}},
      {"percentages: 100 % full, 0 % no bar", 100, {100, 0, 50}, {kPlotHeight, kPlotHeight / 2.0}},
      {"an hour with no value draws none", 100, {std::nullopt, 25}, {kPlotHeight / 4.0}},
      {"counts below one keep a top of one", 0, {0.5}, {kPlotHeight / 2.0}},
      {"a value past the top stops at it", 10, {20}, {kPlotHeight}},
  };
  for (const auto& c : cases) {
    BarChart chart{.name = "c", .top = c.top};
    for (auto v : c.values) chart.bars.push_back(bar(v));
    const std::string svg = svgBarChart(chart);
    EXPECT_THAT(barHeights(svg), ElementsAreArray(c.heights)) << c.what;
    // Every hour keeps its column and its link, a bar of nothing too.
    EXPECT_EQ(between(svg, "<rect class=\"slot\"", "/>").size(), c.values.size()) << c.what;
    // The link is looked for on the column and not on the bar, so an hour with nothing drawn must
    // still lead to its runs.
    EXPECT_EQ(between(svg, "<a class=\"column\" href=\"", "\"").size(), c.values.size()) << c.what;
  }
}

// Bars of 1 and 4 under a top of 4 get y = 85 with height 25 and y = 10 with height 100. Both end
// at 110, the axis.
TEST(SvgChart, ABarStandsOnTheAxis) {
  BarChart chart{.name = "c", .top = 4, .bars = {bar(1), bar(4)}};
  const std::string svg = svgBarChart(chart);
  const auto bars = between(svg, "<rect class=\"bar\"", "/>");
  ASSERT_EQ(bars.size(), 2u);
  // Lower edge of a bar, its y plus its height. The sums are whole numbers here, so comparing them
  // exactly is sound.
  const auto baseline = [](const std::string& b) {
    return std::stod(between(b, " y=\"", "\"").at(0)) +
           std::stod(between(b, "height=\"", "\"").at(0));
  };
  EXPECT_EQ(baseline(bars[0]), baseline(bars[1]));
  const double x0 = std::stod(between(bars[0], "x=\"", "\"").at(0));
  const double x1 = std::stod(between(bars[1], "x=\"", "\"").at(0));
  EXPECT_LT(x0, x1) << "bars in the order given";
}

TEST(SvgChart, AChartOfNothingSaysSo) {
  // Three ways to have nothing: no bars at all, bars without a value, and bars of 0.
  for (const auto& values : std::vector<std::vector<std::optional<double>>>{
           {}, {std::nullopt, std::nullopt}, {0, 0, 0}}) {
    BarChart chart{.name = "Runs per hour", .emptyText = "No runs"};
    for (auto v : values) chart.bars.push_back(bar(v));
    const std::string svg = svgBarChart(chart);
    EXPECT_THAT(svg, HasSubstr(">No runs</text>")) << values.size();
    EXPECT_THAT(barHeights(svg), ElementsAre()) << values.size();
    EXPECT_THAT(svg, HasSubstr("<g class=\"axis\">")) << "the axis is still drawn";
  }
  // A single bar above 0 is enough to drop the notice, even next to an empty one.
  BarChart one{.name = "c", .emptyText = "No runs", .bars = {bar(0), bar(1)}};
  EXPECT_THAT(svgBarChart(one), Not(HasSubstr("No runs")));
}

// Feeds markup through every text a caller supplies here: name, label, tooltip and link.
TEST(SvgChart, NamesTitlesAndLinksStayText) {
  // Holds all five characters that need escaping: both angle brackets, the ampersand and both
  // kinds of quote.
  const std::string station = "<b>line \"1\" & 'two'</b>";
  BarChart chart{.name = "Runs at " + station,
                 .bars = {{.label = "<i>",
                           .value = 3,
                           .title = "08:00 at " + station,
                           .href = "/runs?day=2026-12-23&station=%3Cb%3E"}}};
  const std::string svg = svgBarChart(chart);
  const std::string escaped = "&lt;b&gt;line &quot;1&quot; &amp; &#39;two&#39;&lt;/b&gt;";
  EXPECT_THAT(svg, HasSubstr("aria-label=\"Runs at " + escaped + "\""));
  EXPECT_THAT(svg, HasSubstr("<title>Runs at " + escaped + "</title>"));
  EXPECT_THAT(svg, HasSubstr("<title>08:00 at " + escaped + "</title>"));
  // Only the ampersand changes in the link. Its percent-encoding belongs to the address and must
  // come through untouched.
  EXPECT_THAT(svg, HasSubstr("href=\"/runs?day=2026-12-23&amp;station=%3Cb%3E\""));
  EXPECT_THAT(svg, HasSubstr(">&lt;i&gt;</text>"));
  // The raw tags must be absent everywhere, which also covers places the checks above do not name.
  EXPECT_THAT(svg, Not(HasSubstr("<b>")));
  EXPECT_THAT(svg, Not(HasSubstr("<i>")));
}

// The second bar has no href, so this chart shows a linked and an unlinked column side by side.
TEST(SvgChart, AReaderOfTheScreenGetsANameAndEachBarsValue) {
  BarChart chart{.name = "First-pass yield per hour",
                 .top = 100,
                 .topLabel = "100 %",
                 .bottomLabel = "0 %",
                 .bars = {bar(50), {.label = "09", .value = 75, .title = "75.0 %"}}};
  const std::string svg = svgBarChart(chart);
  // rfind from position 0 compares the start only, so the markup has to begin with the <svg> tag
  // and these attributes in this order.
  EXPECT_EQ(
      svg.rfind("<svg class=\"chart\" role=\"img\" aria-label=\"First-pass yield per hour\"", 0),
      0u)
      << svg;
  EXPECT_THAT(svg, HasSubstr(">\n<title>First-pass yield per hour</title>"))
      << "the name is the first child";
  // One title for the chart, then one per bar in bar order. The list is exact, so an extra tooltip
  // fails too.
  EXPECT_THAT(between(svg, "<title>", "</title>"),
              ElementsAre("First-pass yield per hour", "a bar", "75.0 %"));
  // The top label comes before the bottom one, in the order the axis writes them.
  EXPECT_THAT(between(svg, "<text class=\"axis-label\"", "</text>"),
              ElementsAre(HasSubstr(">100 %"), HasSubstr(">0 %")));
  EXPECT_THAT(svg, HasSubstr("<g class=\"column\"><title>75.0 %</title>"))
      << "a bar without a place to go is no link";
  EXPECT_THAT(svg, Not(HasSubstr("style=")));
  EXPECT_THAT(svg, Not(HasSubstr("<script")));
}

// A full day: 24 bars give 24 / 3 = 8 labels, from 00 to 21. Counting starts at the first bar, so
// hours 22 and 23 go without.
TEST(SvgChart, HourLabelsUnderEveryThirdBar) {
  BarChart chart{.name = "c"};
  // Hours below ten get a leading zero, as in "08".
  for (int h = 0; h < 24; ++h)
    chart.bars.push_back({.label = (h < 10 ? "0" : "") + std::to_string(h), .value = 1});
  const auto labels = between(svgBarChart(chart), "<text class=\"hour\"", "</text>");
  ASSERT_EQ(labels.size(), 24u / kLabelEvery);
  EXPECT_THAT(labels.front(), HasSubstr(">00"));
  EXPECT_THAT(labels.back(), HasSubstr(">21"));
}

TEST(SvgChart, MarkupClosesAnEmptyElementOnlyInsideSvg) {
  // The empty <p> and the empty <rect> differ only in where they stand. The last <p>, after the
  // <svg>, shows that text outside it is escaped as well.
  const Element e{.tag = "div",
                  .attributes = {{"id", "charts"}},
                  .children = {{.tag = "p"},
                               {.tag = "svg", .children = {{.tag = "rect"}}},
                               {.tag = "p", .text = "a < b"}}};
  const std::string m = markupOf(e);
  EXPECT_THAT(m, HasSubstr("<p></p>"));
  EXPECT_THAT(m, HasSubstr("<rect/>"));
  EXPECT_THAT(m, HasSubstr("<p>a &lt; b</p>"));
  EXPECT_THAT(m, Not(HasSubstr("<p/>")));
}

}  // namespace
}  // namespace kv::dashboard
