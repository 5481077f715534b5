#include "records/line_yield.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>

namespace kv::records::line_yield {

// The period's runs, tester faults left out, each with the verdict of the run before it among its
// pack's runs of the product over the whole line (by start, then UUID): none before it makes it
// the first, which is its first pass or not wherever it ran, and a failed one makes it a retest.
// Each run looks its predecessor up through the pack's index, so that the period's runs are all
// that is read, however long the line's history. The runs behind a count come from the same rows,
// so that a count and its list cannot disagree.
const char* const kJudgedRuns = R"sql(
period AS (
  SELECT p.uuid, p.station, p.pack, p.product, p.started, p.verdict, p.rework,
         (SELECT e.verdict FROM pack_runs e
          WHERE e.pack = p.pack AND e.product = p.product AND e.verdict <> 'tester-fault'
            AND e.started <= p.started AND (e.started < p.started OR e.uuid < p.uuid)
          ORDER BY e.started DESC, e.uuid DESC LIMIT 1) AS previous
  FROM pack_runs p
  WHERE p.started >= ?1 AND p.started < ?2 AND p.verdict <> 'tester-fault'))sql";

// Within the period a pack counts once per product at each station it ran at, and once on the
// line: passed by its latest run (there, or anywhere). started is fixed-width text (24
// characters), so the greatest start-and-verdict holds the latest run's verdict.
const std::string kPackRunYield = std::string("WITH ") + kJudgedRuns + R"sql(,
at_station AS (
  SELECT station, pack, product,
         CASE WHEN SUBSTR(MAX(started || verdict), 25) = 'pass' THEN 1 ELSE 0 END AS passed,
         MAX(CASE WHEN previous IS NULL AND verdict = 'pass' THEN 1 ELSE 0 END) AS first_pass,
         SUM(CASE WHEN previous = 'fail' AND rework = '' THEN 1 ELSE 0 END) AS retests,
         SUM(CASE WHEN rework <> '' THEN 1 ELSE 0 END) AS reworked
  FROM period GROUP BY station, pack, product),
on_line AS (
  SELECT pack, product,
         CASE WHEN SUBSTR(MAX(started || verdict), 25) = 'pass' THEN 1 ELSE 0 END AS passed,
         MAX(CASE WHEN previous IS NULL AND verdict = 'pass' THEN 1 ELSE 0 END) AS first_pass
  FROM period GROUP BY pack, product),
faults AS (
  SELECT station, COUNT(*) AS n FROM pack_runs
  WHERE started >= ?1 AND started < ?2 AND verdict = 'tester-fault' GROUP BY station),
per_station AS (
  SELECT station, COUNT(*) AS packs, SUM(passed) AS passed, SUM(first_pass) AS first_pass,
         SUM(retests) AS retests, SUM(reworked) AS reworked, 0 AS faults
  FROM at_station GROUP BY station
  UNION ALL
  SELECT station, 0, 0, 0, 0, 0, n FROM faults)
SELECT 0, station, SUM(packs), SUM(passed), SUM(first_pass), SUM(retests), SUM(reworked),
       SUM(faults)
FROM per_station GROUP BY station
UNION ALL
SELECT 1, '', COUNT(*), COALESCE(SUM(passed), 0), COALESCE(SUM(first_pass), 0),
       (SELECT COALESCE(SUM(retests), 0) FROM at_station),
       (SELECT COALESCE(SUM(reworked), 0) FROM at_station),
       (SELECT COALESCE(SUM(n), 0) FROM faults)
FROM on_line
)sql";

namespace {

using Behind = PackRunFilter::Behind;

// Which of the period's judged runs each count counts. A pack's deciding run is the one the
// yield's greatest start-and-verdict picks: the latest, a pass before a failure at the same
// moment; a tie beyond that is one run all the same.
struct BehindRow {
  Behind kind;
  const char* runs;
};
constexpr BehindRow kBehindRows[] = {
    {.kind = Behind::Packs, .runs = "latest = 1"},
    {.kind = Behind::Passed, .runs = "latest = 1 AND verdict = 'pass'"},
    {.kind = Behind::Failed, .runs = "latest = 1 AND verdict <> 'pass'"},
    {.kind = Behind::FirstPass, .runs = "previous IS NULL AND verdict = 'pass'"},
    {.kind = Behind::Retests, .runs = "previous = 'fail' AND rework = ''"},
    {.kind = Behind::Rework, .runs = "rework <> ''"},
};

// The text with each ?N as ?(N + shift).
std::string shifted(const std::string& sql, int shift) {
  std::string out;
  for (size_t i = 0; i < sql.size(); ++i) {
    out += sql[i];
    if (sql[i] != '?') continue;
    size_t end = i + 1;
    while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end]))) ++end;
    if (end == i + 1) continue;
    out += std::to_string(std::stoi(sql.substr(i + 1, end - i - 1)) + shift);
    i = end - 1;
  }
  return out;
}

// The period's judged runs (at the station, when the filter names one), each pack's latest of a
// product first.
const char* const kRanked = R"sql(,
ranked AS (
  SELECT uuid, verdict, rework, previous,
         ROW_NUMBER() OVER (PARTITION BY pack, product ORDER BY started DESC, verdict DESC, uuid)
           AS latest
  FROM period)sql";

// The period's end: none given, none at all.
constexpr const char* kNoEnd = "~";

}  // namespace

BehindSql behindSql(const PackRunFilter& f, int first) {
  const auto row = std::find_if(std::begin(kBehindRows), std::end(kBehindRows),
                                [&](const BehindRow& r) { return r.kind == f.behind; });
  if (row == std::end(kBehindRows)) return {};
  BehindSql out;
  const std::string station = f.station.empty() ? "" : " WHERE station = ?3";
  out.with = shifted(std::string("WITH ") + kJudgedRuns + kRanked + station + ")\n", first - 1);
  out.term = std::string("p.uuid IN (SELECT uuid FROM ranked WHERE ") + row->runs + ")";
  out.values = {f.since, f.until.empty() ? kNoEnd : f.until};
  if (!f.station.empty()) out.values.push_back(f.station);
  return out;
}

std::optional<double> firstPassYield(const StationYield& y) {
  if (y.packs <= 0) return std::nullopt;
  return double(y.firstPass) / double(y.packs);
}

void sortYield(LineYield& y) {
  std::sort(y.stations.begin(), y.stations.end(),
            [](const StationYield& a, const StationYield& b) { return a.station < b.station; });
}

namespace {

// What a station's operations say, where it has no pack runs: today's counts.
StationYield fromOperations(const StationSummary& s) {
  return {.station = s.station,
          .packs = s.packs,
          .passed = s.passed,
          .failed = s.failed,
          .firstPass = s.firstPass};
}

void addTo(StationYield& total, const StationYield& y) {
  total.packs += y.packs;
  total.passed += y.passed;
  total.failed += y.failed;
  total.firstPass += y.firstPass;
  total.testerFaults += y.testerFaults;
  total.retests += y.retests;
  total.rework += y.rework;
}

}  // namespace

LineTable lineTable(const std::vector<StationSummary>& operations, const LineYield& runs) {
  std::map<std::string, LineRow> rows;
  for (const StationSummary& s : operations) rows[s.station] = {s, fromOperations(s)};
  for (const StationYield& y : runs.stations) {
    LineRow& row = rows[y.station];
    row.summary.station = y.station;
    row.counts = y;
  }
  LineTable table;
  // A pack that ran at two stations is one pack of the line: the runs' own line total, and the
  // operations' counts of the stations without runs beside it.
  if (!runs.stations.empty()) table.line = runs.line;
  for (auto& entry : rows) {
    const std::string& name = entry.first;
    LineRow& row = entry.second;
    const bool hasRuns = std::any_of(runs.stations.begin(), runs.stations.end(),
                                     [&](const StationYield& y) { return y.station == name; });
    if (!hasRuns) addTo(table.line, row.counts);
    table.stations.push_back(std::move(row));
  }
  table.line.station.clear();
  return table;
}

}  // namespace kv::records::line_yield

namespace kv::records {

// A store that keeps no pack runs has none to count: its line is its operations'.
std::optional<LineYield> RecordStore::packRunYield(const std::string&, const std::string&,
                                                   std::string&) {
  return LineYield{};
}

}  // namespace kv::records
