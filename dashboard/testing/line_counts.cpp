/*
 * Walks plain lists of records to get the per-station and per-reason counts that tests compare
 * pages with, and holds a test back when local midnight is near.
 */
#include "dashboard/testing/line_counts.h"

#include <cstdio>
#include <ctime>
#include <set>
#include <thread>

namespace kv::browser {

void clearOfMidnight() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // At 23:59:45 this is 15, so the sleep lasts 16 seconds and ends past midnight.
  const int left = 86400 - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
  if (left <= 30) std::this_thread::sleep_for(std::chrono::seconds(left + 1));
}

std::map<std::string, StationCounts> countStations(
    const std::vector<records::Record>& newestFirst) {
  std::map<std::string, StationCounts> out;
  std::map<std::string, std::set<std::string>> seen, failedOnce;
  for (const auto& r : newestFirst) {
    StationCounts& c = out[r.station];
    if (c.lastStarted.empty()) {
      c.lastOperation = r.operation;
      c.lastStarted = r.started;
    }
    // Must precede the `continue`: an older failure still costs an already counted pack its first
    // pass.
    if (!r.success) failedOnce[r.station].insert(r.pack);
    if (!seen[r.station].insert(r.pack).second) continue;
    ++c.packs;
    ++(r.success ? c.passed : c.failed);  // the first met is the newest
  }
  for (auto& [station, c] : out)
    c.firstPass = c.packs - static_cast<int64_t>(failedOnce[station].size());
  return out;
}

std::string yieldText(const StationCounts& c) {
  char text[16];
  // Needs at least one pack, which countStations ensures for its stations.
  std::snprintf(text, sizeof text, "%.1f %%", 100.0 * double(c.firstPass) / double(c.packs));
  return text;
}

std::map<Reason, int64_t> countFailures(const std::vector<records::Record>& all) {
  std::map<Reason, int64_t> out;
  for (const auto& r : all)
    if (!r.success) ++out[{r.operation, r.status, r.message}];
  return out;
}

}  // namespace kv::browser
