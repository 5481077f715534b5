// A record store in a scratch folder with a router over it, and the requests tests make.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dashboard/local_days.h"
#include "dashboard/router.h"
#include "platform/fs/temp_dir.h"
#include "records/sqlite_store.h"
#include "records/testing/sample_record.h"

namespace kv::dashboard::testing {

inline constexpr const char* kDay = "2026-12-23";

// The local zone for one test or fixture, the one before put back after.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    if (const char* was = std::getenv("TZ")) was_ = was;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalZone() {
    if (was_)
      setenv("TZ", was_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> was_;
};

// The stored UTC text of a local time on `day`.
inline std::string localAt(const std::string& day, int hour, int minute = 0, int second = 0) {
  std::tm t{};
  t.tm_year = std::stoi(day.substr(0, 4)) - 1900;
  t.tm_mon = std::stoi(day.substr(5, 2)) - 1;
  t.tm_mday = std::stoi(day.substr(8, 2));
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  const std::time_t when = std::mktime(&t);
  std::tm u{};
  gmtime_r(&when, &u);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S.000Z", &u);
  return out;
}

inline std::time_t localTime(const std::string& day, int hour) {
  std::tm t{};
  t.tm_year = std::stoi(day.substr(0, 4)) - 1900;
  t.tm_mon = std::stoi(day.substr(5, 2)) - 1;
  t.tm_mday = std::stoi(day.substr(8, 2));
  t.tm_hour = hour;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

inline constexpr int kPort = 8470;

// A request from a browser on the station itself, to the server on loopback.
inline Request requestFor(const std::string& method, const std::string& target) {
  Request r;
  r.method = method;
  r.headers = {{"Host", "localhost:" + std::to_string(kPort)}};
  r.localPort = kPort;
  r.client = "127.0.0.1";
  const size_t q = target.find('?');
  r.path = target.substr(0, q);
  r.query = q == std::string::npos ? "" : target.substr(q + 1);
  return r;
}

// Every text in `text` that stands between `before` and the next `after`.
inline std::vector<std::string> between(const std::string& text, const std::string& before,
                                        const std::string& after) {
  std::vector<std::string> found;
  for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at)) {
    at += before.size();
    const size_t end = text.find(after, at);
    if (end == std::string::npos) break;
    found.push_back(text.substr(at, end - at));
    at = end;
  }
  return found;
}

inline std::string unescapeHref(std::string s) {
  for (size_t at; (at = s.find("&amp;")) != std::string::npos;) s.replace(at, 5, "&");
  for (size_t at; (at = s.find("&#39;")) != std::string::npos;) s.replace(at, 5, "'");
  return s;
}

class DashboardFixture {
 public:
  DashboardFixture() {
    std::string error;
    writer_ = records::SqliteStore::open(path_, error);
    if (!writer_) throw std::runtime_error(error);
  }

  records::Record add(const std::string& pack, const std::string& started, const std::string& op,
                      bool success = true, const std::string& station = "line-1",
                      int32_t status = 0, const std::string& message = "") {
    records::Record r = records::testing::sampleRecord(pack, started, op);
    r.success = success;
    r.station = station;
    r.status = status;
    if (!success) r.message = message;
    add(r);
    return r;
  }
  void add(const records::Record& r) {
    const std::string error = writer_->write(r);
    if (!error.empty()) throw std::runtime_error(error);
  }
  records::PackRun addRun(const std::string& pack, const std::string& started,
                          const std::string& station, const std::string& verdict,
                          const std::string& rework = "") {
    records::PackRun r = records::testing::samplePackRun(pack, started);
    r.station = station;
    r.verdict = verdict;
    r.rework = rework;
    std::string error;
    writer_->addPackRun(r, error);
    if (!error.empty()) throw std::runtime_error(error);
    return r;
  }

  Response get(const std::string& target) { return router_.handle(requestFor("GET", target)); }
  Response send(Request r) { return router_.handle(r); }

  std::set<std::string> uuidsOn(const std::string& body) {
    auto all = between(body, "<tr class=\"record\" data-uuid=\"", "\"");
    return {all.begin(), all.end()};
  }

  fs::TempDir dir_;  // first: the others are made in it
  std::string path_ = dir_.file("Records/records.sqlite");
  int64_t nowMs_ = 0;
  std::time_t now_ = localTime(kDay, 12);
  Access access_{"", [this] { return nowMs_; }};
  bool storeAway_ = false;
  int opens_ = 0;
  Router router_{[this](std::string& error) -> std::unique_ptr<records::RecordStore> {
                   ++opens_;
                   if (storeAway_) {
                     error = "the server is away";
                     return nullptr;
                   }
                   return records::SqliteStore::open(path_, error);
                 },
                 access_, [this] { return now_; }};

 private:
  std::unique_ptr<records::SqliteStore> writer_;
};

}  // namespace kv::dashboard::testing
