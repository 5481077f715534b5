// A record as a chemistry update leaves it, for the store tests and the benchmark.
#pragma once

#include <string>

#include "records/record.h"

namespace kv::records::testing {

inline Record sampleRecord(const std::string& pack, const std::string& started,
                           const std::string& operation) {
  Record r;
  r.uuid = newUuid();
  r.started = started;
  r.ended = started;
  r.durationMs = 850;
  r.gaugeMs = 20850;
  r.station = "line-1";
  r.operatorName = "ana";
  r.pack = pack;
  r.deviceType = "0550";
  r.firmware = "0110";
  r.targetKey = "550_1_10";
  r.backend = "simulator";
  r.operation = operation;
  r.inputs = {{"chem_id", "1210"}, {"file", "1210.chem"}, {"fast_programming", "1"}};
  r.success = true;
  r.message = "Chemistry update is completed";
  r.values = {{"Chem ID", "0315", "1210"}};
  r.verifies = {{"chemistry checksum", true}, {"block read-back", true}};
  r.transfers = 224;
  r.retries = 1;
  r.hostVersion = "1.0.3";
  return r;
}

}  // namespace kv::records::testing
