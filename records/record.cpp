#include "records/record.h"

#include "records/store.h"

#include <cstdio>
#include <ctime>
#include <random>

namespace kv::records {

std::string newUuid() {
  // Fresh from the system's entropy every time: a generator kept in the process would repeat
  // its sequence in a forked child.
  std::random_device rd;
  auto draw = [&rd] { return uint64_t{rd()} << 32 | rd(); };
  uint64_t hi = draw(), lo = draw();
  hi = (hi & ~uint64_t{0xF000}) | 0x4000;                    // version 4
  lo = (lo & ~(uint64_t{0xC} << 60)) | (uint64_t{8} << 60);  // variant 10xx
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return text;
}

// A store that keeps records without reading them back whole (a station's outbox) has no
// summaries to give.
std::optional<std::vector<StationSummary>> RecordStore::stations(const std::string&,
                                                                 const std::string&,
                                                                 std::string& error) {
  error = "this record store gives no summaries";
  return std::nullopt;
}

std::optional<FailureCounts> RecordStore::failures(const std::string&, const std::string&,
                                                   std::string& error) {
  error = "this record store gives no summaries";
  return std::nullopt;
}

std::optional<std::vector<HourCounts>> RecordStore::hourly(const std::string&, const std::string&,
                                                           std::string& error) {
  error = "this record store gives no summaries";
  return std::nullopt;
}

std::string utcTimestampOf(int64_t epochMs) {
  const std::time_t secs = static_cast<std::time_t>(epochMs / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(epochMs % 1000));
  return text;
}

}  // namespace kv::records
