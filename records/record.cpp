#include "records/record.h"

#include "records/store.h"

#include <cstdio>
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

}  // namespace kv::records
