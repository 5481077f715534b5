// Parameters the pages share: local days, and the filter of the records page.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "dashboard/request.h"
#include "records/store.h"

namespace kv::dashboard {

// ?name=YYYY-MM-DD, or `fallback` when absent or empty. Nothing, with the reason, for another text.
std::optional<std::string> dayParam(const Params& params, const char* name,
                                    const std::string& fallback, std::string& error);

// The parameters of /records: local days, both inclusive, and exact matches.
struct RecordsQuery {
  std::string since, until;  // local days, empty for no bound
  std::string operation, station, pack;
  std::optional<int32_t> status;
  std::optional<std::string> message;  // present, even empty: that message exactly
  std::optional<bool> passed;          // outcome=passed|failed
  std::optional<int> hour;             // 0-23, local: that hour of the one day since..until
  // The packs of one day as the line counts them: each pack's latest record at its station
  // among those the other parameters match (outcome then narrows to the packs that passed or
  // failed), or with `firstPass` only those of packs none of whose records there failed.
  bool latest = false, firstPass = false;
};

std::optional<RecordsQuery> recordsQuery(const Params& params, std::string& error);
// The store's filter for it, its days as UTC bounds.
records::Filter filterOf(const RecordsQuery& q, size_t limit);
// The query string that asks for it again ("since=...&outcome=failed"), without '?'.
std::string queryText(const RecordsQuery& q);

// The local hour `hour` (0-23) of `day` as the store's UTC bounds [since, until): two UTC hours
// where the clock goes back, none where it skips the hour.
std::pair<std::string, std::string> utcBoundsOfHour(const std::string& day, int hour);
// The local day and hour (0-23) in which a stored UTC hour ("2026-12-23T08", the first 13
// characters of a stored time) begins; nothing for another text.
struct LocalHour {
  std::string day;
  int hour = 0;
  auto operator<=>(const LocalHour&) const = default;
};
std::optional<LocalHour> localHourOf(const std::string& utcHour);
// "09:00" for 9.
std::string hourText(int hour);

// ?format=: html when absent.
std::optional<bool> wantsCsv(const Params& params, std::string& error);

}  // namespace kv::dashboard
