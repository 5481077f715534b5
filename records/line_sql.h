// The fixed SQL of the line's summaries, the same text for both stores: parameters are ?1, ?2
// ... (PostgreSQL gets them as $1, $2 ...), `success` is true where it succeeded in either
// dialect's type. Every value is bound; none is ever written into the text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/store.h"

namespace kv::records::line_sql {

// ?1 since, ?2 until. Per station: station, packs, passed, first pass, operations, failed
// operations, and its latest record as one text.
extern const char* const kStations;
// The latest record's fields from that text; a text that is none leaves them empty.
void readLatest(const std::string& latest, StationSummary& s);

// A row of kStations, whichever store read it: `text(col)` and `number(col)` give its columns.
template <class Text, class Number>
StationSummary stationRow(Text text, Number number) {
  StationSummary s;
  s.station = text(0);
  s.packs = number(1);
  s.passed = number(2);
  s.failed = s.packs - s.passed;
  s.firstPass = number(3);
  s.operations = number(4);
  s.failedOperations = number(5);
  readLatest(text(6), s);
  return s;
}
// ?1 since, ?2 until. Failed records: operation, count.
extern const char* const kFailuresByOperation;
// ?1 since, ?2 until. Failed records: operation, status, message, count.
extern const char* const kFailuresByReason;
// ?1 since, ?2 until. Failed records: station, operation, status, message, count.
extern const char* const kFailuresByStation;
// ?1 since, ?2 until. Per station and UTC hour: station, hour, failed records, pack runs that
// did not pass, tester faults among them.
extern const char* const kFailuresByHour;
// ?1 since, ?2 until. Pack runs that did not pass: station, verdict, reason, count.
extern const char* const kRunFailures;
// ?1 since, ?2 until. Per station and UTC hour: station, hour, runs, passed, failed, tester
// faults, first runs, first runs passed, operations, failed operations.
extern const char* const kHourly;
// A row of kHourly, whichever store read it.
template <class Text, class Number>
HourCounts hourRow(Text text, Number number) {
  return {.station = text(0),
          .hour = text(1),
          .runs = number(2),
          .passed = number(3),
          .failed = number(4),
          .testerFaults = number(5),
          .firstRuns = number(6),
          .firstPass = number(7),
          .operations = number(8),
          .failedOperations = number(9)};
}

// The whole records a filter selects, newest first, the columns of `recordColumns`; the
// filters given are its only terms, so that an index can serve each. Bound with
// `filterValues`: ?1 the limit, then the given filters' values in the order of their terms.
std::string recordColumns();
std::string selectSql(const Filter& f);
// The same records' UUIDs alone, in the same order and bound the same way.
std::string selectUuidsSql(const Filter& f);
std::vector<std::string> filterValues(const Filter& f);

// A filter's WHERE clause from its terms: each term holds one '?', numbered in turn from ?2
// (?1 is the limit's) among the terms that have a value. No value, no term; none: no clause.
struct Term {
  const char* sql;
  std::optional<std::string> value;
};
std::string whereOf(const std::vector<Term>& terms);
std::vector<std::string> valuesOf(const std::string& limit, const std::vector<Term>& terms);
// ORDER BY `order` and the limit in ?1, which 0 lifts.
std::string orderAndLimit(const char* order);

// The text with ?N turned into $N.
std::string forPostgres(const std::string& sql);

// The orders the store promises, whatever the database's collation.
void sortStations(std::vector<StationSummary>& s);
void sortFailures(FailureCounts& f);
void sortHours(std::vector<HourCounts>& h);

}  // namespace kv::records::line_sql
