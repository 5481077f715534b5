// One run of a product's procedure on one pack: which product, which pack, on which station of
// which line, how it ended and why, what was measured against which limits, and the operation
// records it made. Written once, when the run ends, whatever the verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kv::records {

// A quantity the run checked against its limits, or a calibration constant against its range.
struct Measurement {
  std::string name;  // "voltage reference", "voltage residual", "CC Gain", "offset load"
  double value = 0;
  std::string unit;  // "%", "mV", "mA", "degC", "" for a constant
  std::optional<double> low, high;
  bool passed = false;
  bool operator==(const Measurement&) const = default;
};

struct PackRun {
  std::string uuid, started, ended;  // as a Record's
  std::string product, partNumber, productSha256;
  std::string pack, station, site, line, operatorName;
  int32_t attempt = 1;  // this pack's runs of this product on the line, this one included
  std::string rework;   // the reason, empty when not a rework
  std::string verdict;  // "pass", "fail", "tester-fault"
  std::string reason;
  std::vector<Measurement> measurements;
  std::vector<std::string> operations;  // the UUIDs of its operation records, in order
  std::string hostVersion;
  bool operator==(const PackRun&) const = default;
};

// Which runs a query gives; empty fields match every run. Dates compare as the stored UTC texts.
struct PackRunFilter {
  std::string pack, product, station;
  std::string since, until;  // started at or after, before
  int limit = 0;             // the newest that many; 0: all
};

}  // namespace kv::records
