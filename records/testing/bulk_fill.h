// Many plausible records at once, for benchmarks: a day of a line of twelve stations, packs of
// three operations each, about one operation in 33 failing for one of three reasons.
#pragma once

#include <cstdint>
#include <string>

namespace kv::records::testing {

// Inserts `count` records that started over the UTC day `dayUtc` (YYYY-MM-DD) into the
// PostgreSQL database at `conninfo`, whose schema a store has made. Set-based, so 100,000
// take seconds. Empty, or why not.
std::string fillPostgres(const std::string& conninfo, int64_t count, const std::string& dayUtc);
// The same records into the SQLite record file at `path`, whose schema a store has made.
std::string fillSqlite(const std::string& path, int64_t count, const std::string& dayUtc);

}  // namespace kv::records::testing
