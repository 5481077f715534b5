// The line's yield from its pack runs, the same SQL for both stores (parameters as line_sql's),
// and the line's table as its pages show it: each station by its pack runs where it has any, by
// its operations where it has none (older data).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/store.h"

namespace kv::records::line_yield {

// ?1 since, ?2 until. Rows: kind (0 a station, 1 the line), station, packs, passed, first pass,
// retests, rework, tester faults.
extern const std::string kPackRunYield;

// The runs behind one of kPackRunYield's counts other than tester faults (those are the period's
// runs of that verdict): `with` is put before the query, `term` is one more of its terms, and
// `values` are bound from ?first on. Nothing for a filter that asks for no count's runs.
struct BehindSql {
  std::string with, term;
  std::vector<std::string> values;
};
BehindSql behindSql(const PackRunFilter& f, int first);

// A row of kPackRunYield, whichever store read it: `text(col)` and `number(col)` give its columns.
template <class Text, class Number>
void addRow(Text text, Number number, LineYield& out) {
  StationYield y;
  y.station = text(1);
  y.packs = number(2);
  y.passed = number(3);
  y.failed = y.packs - y.passed;
  y.firstPass = number(4);
  y.retests = number(5);
  y.rework = number(6);
  y.testerFaults = number(7);
  if (number(0) == 1) {
    y.station.clear();
    out.line = y;
  } else {
    out.stations.push_back(y);
  }
}
// Stations by name.
void sortYield(LineYield& y);

struct LineRow {
  StationSummary summary;  // its operations, and the latest of them
  StationYield counts;     // its pack runs' counts where it has any, else its operations'
};
struct LineTable {
  std::vector<LineRow> stations;  // by name
  StationYield line;
};
// First passes over packs; nothing without packs.
std::optional<double> firstPassYield(const StationYield& y);

// Both queries of a period as one table.
LineTable lineTable(const std::vector<StationSummary>& operations, const LineYield& runs);

}  // namespace kv::records::line_yield
