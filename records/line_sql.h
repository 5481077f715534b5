// The fixed SQL of the line's summaries, the same text for both stores: parameters are ?1, ?2
// ... (PostgreSQL gets them as $1, $2 ...), `success` is true where it succeeded in either
// dialect's type. Every value is bound; none is ever written into the text.
#pragma once

#include <string>
#include <vector>

#include "records/store.h"

namespace kv::records::line_sql {

// ?1 since, ?2 until. Per station: station, packs, passed, first pass, operations, failed
// operations, and its latest record as one text that `readLatest` reads.
extern const char* const kStations;
// False when the text is not one of kStations' latest records.
bool readLatest(const std::string& latest, StationSummary& s);
// ?1 since, ?2 until. Failed records: operation, count.
extern const char* const kFailuresByOperation;
// ?1 since, ?2 until. Failed records: operation, status, message, count.
extern const char* const kFailuresByReason;

// The whole records a filter selects, newest first: the filter on `records r` in ?1..?10
// (see `filterValues`), the columns of `kRecordColumns`.
extern const char* const kRecordColumns;
extern const char* const kFilterWhere;
extern const char* const kOrderAndLimit;
std::vector<std::string> filterValues(const Filter& f);

// The text with ?N turned into $N.
std::string forPostgres(const std::string& sql);

// The orders the store promises, whatever the database's collation.
void sortStations(std::vector<StationSummary>& s);
void sortFailures(FailureCounts& f);

}  // namespace kv::records::line_sql
