// Records for the store tests and the benchmark.
#pragma once

#include <string>

#include "records/record.h"

namespace kv::records::testing {

// A record as a chemistry update leaves it.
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

// A record with every field set away from its default, every list with entries, and text
// that CSV, JSON and SQL each have to take care with: quotes, commas, line breaks, a leading
// formula character, text beyond ASCII.
inline Record everyFieldRecord() {
  Record r;
  r.uuid = "6f1c2e0a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
  r.started = "2026-12-23T20:45:00.123Z";
  r.ended = "2026-12-23T20:45:21.456Z";
  r.durationMs = 21333;
  r.gaugeMs = 4002133;
  r.station = "Linie-Ω 1, \"Süd\"";
  r.operatorName = "Zoë O'Brien,\nnight shift";
  r.pack = "=PK-7,\"x\"";
  r.deviceType = "0551";
  r.firmware = "0201";
  r.targetKey = "551_2_01";
  r.backend = "i2c:/dev/i2c-7";
  r.operation = "cal-volt-temp";
  r.inputs = {{"actual_voltage_mv", "3,987"}, {"note", "tab\there \"quoted\"\nµ"}};
  r.success = true;
  r.status = -772;
  r.message = "+Calibrated; \"done\"\r\nnächste";
  r.values = {{"voltage scale", "20480", "20502 (not read back)"}, {"CC gain", "-1.5", "@2"}};
  r.verifies = {{"read-back, voltage", true}, {"checksum ✓", false}};
  r.transfers = 1234567890123;
  r.retries = 3;
  r.hostVersion = "1.0.3-ü";
  return r;
}

}  // namespace kv::records::testing
