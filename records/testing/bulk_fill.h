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

// A line's history, for the dashboard's benchmarks: `records` operation records over `days` UTC
// days ending with `lastDayUtc`, on a line of eight stations. Each pack is tested twice, at two
// neighbouring stations, three operations each time, and each test is a pack run with its
// measurements, a reference and its operations: a run fails when one of its operations did
// (about one in 31 does), one in 97 is the tester's fault, some second runs are a rework.
struct LineFill {
  int64_t records = 0;
  int days = 1;
  std::string lastDayUtc;
};
inline constexpr int kLineStations = 8;
// The serial of the pack whose `n`th run (from 0) the fill made: "PK-L-<n / 2>".
std::string lineFillPack(int64_t n);
// Into a PostgreSQL database (set-based, on the server) or an SQLite record file (in one
// transaction), whose schema a store has made. Empty, or why not.
std::string fillPostgresLine(const std::string& conninfo, const LineFill& fill);
std::string fillSqliteLine(const std::string& path, const LineFill& fill);

}  // namespace kv::records::testing
