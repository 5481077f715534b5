// What the dashboard must show, counted here from the records themselves, apart from the
// store's own summaries, so that a fault in those cannot hide behind the same fault here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "records/record.h"

namespace kv::browser {

struct StationCounts {
  int64_t packs = 0, passed = 0, failed = 0, firstPass = 0;
  std::string lastOperation, lastStarted;  // the station's newest record
};

// Per station: each pack once, passed or failed by its newest record there, first pass when
// none of its records there failed. `newestFirst` is as a store's query gives it.
std::map<std::string, StationCounts> countStations(const std::vector<records::Record>& newestFirst);

// The line page shows the server's local day. A test that began just before midnight would
// see its records on yesterday's page, so it starts after midnight instead: at most half a
// minute of real time, once a day.
void clearOfMidnight();

// "50.0 %": the share of first-pass packs.
std::string yieldText(const StationCounts& c);

// The failed records by reason: operation, status and message.
using Reason = std::tuple<std::string, int32_t, std::string>;
std::map<Reason, int64_t> countFailures(const std::vector<records::Record>& all);

}  // namespace kv::browser
