// The line works in the server's local days; the store keeps UTC texts. These turn one into the
// other.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace kv::dashboard {

// "2026-12-23" for a real calendar day, else nothing.
std::optional<std::string> validDay(const std::string& text);
// The local day that holds `when`.
std::string localDay(std::time_t when);
// The day `days` after (or before) `day`.
std::string dayAfter(const std::string& day, int days);
// Local midnight at the start of `day`, as the store's UTC text (2026-12-23T23:00:00.000Z).
std::string utcStartOf(const std::string& day);
// A stored UTC text shown in local time: "21:45:00", "2026-12-23 21:45:00". The text itself
// when it is no such time.
std::string localClock(const std::string& storedUtc);
std::string localDateTime(const std::string& storedUtc);
std::string localClockOf(std::time_t when);

// The starts of the local hours of `day`, in order: 24, or 23 and 25 where the clock changes.
std::vector<std::time_t> hourStartsOf(const std::string& day);
// `when` as the store's UTC text (2026-12-23T08:00:00.000Z).
std::string utcTextOf(std::time_t when);
// The local hour of the day (0-23) that holds `when`.
int localHour(std::time_t when);

}  // namespace kv::dashboard
