// Records for the store tests and the benchmark.
#pragma once

#include <string>

#include "records/pack_run.h"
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

// A pack run with every field set away from its default, every list with entries (a reference
// from each source), a limit with no low and one with no high, numbers that decimal text cannot
// hold exactly, and text that SQL and JSON have to take care with.
inline PackRun everyFieldPackRun() {
  PackRun r;
  r.uuid = "0b7e4c1a-2d3f-4a5b-9c6d-7e8f9a0b1c2d";
  r.started = "2026-12-23T21:00:00.250Z";
  r.ended = "2026-12-23T21:03:12.750Z";
  r.product = "PK-4S2P \"Süd\"";
  r.partNumber = "PN-4S2P-01";
  r.productSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  r.pack = "'; DROP TABLE pack_runs; --";
  r.station = "line-1";
  r.site = "Works Ω";
  r.line = "Line A, east";
  r.operatorName = "Zoë O'Brien";
  r.attempt = 3;
  r.rework = "cell 2 replaced\nafter a short";
  r.verdict = "fail";
  r.reason = "the voltage residual is 7.2 mV, more than 5 mV";
  r.measurements = {
      {"voltage reference", 0.1 + 0.2, "%", std::nullopt, 3, true},
      {"voltage residual", 7.2, "mV", std::nullopt, 5, false},
      {"CC Gain", -1.0 / 3.0, "", 0.8, 1.2, false},
      {"offset load", 2.5e-7, "mA", -5, std::nullopt, true},
  };
  r.references = {
      {.quantity = "voltage",
       .value = 4012.0 + 1.0 / 3.0,
       .unit = "mV",
       .source = "meter",
       .vendor = "Bench \"Ω\" Instruments",
       .model = "DM-7, rev'2",
       .serial = "SIM0001",
       .firmware = "1.0\n(beta)",
       .readAt = "2026-12-23T21:01:02.345Z"},
      {.quantity = "temperature", .value = 24.6, .unit = "degC", .source = "typed"},
      {.quantity = "current", .value = -1800, .unit = "mA", .source = "option"},
  };
  r.operations = {"6f1c2e0a-3b4d-4e5f-8a9b-0c1d2e3f4a5b", "00000000-0000-4000-8000-000000000000"};
  r.hostVersion = "1.0.3-ü";
  return r;
}

// A pack run as a passing procedure leaves it, naming `operations`.
inline PackRun samplePackRun(const std::string& pack, const std::string& started,
                             const std::string& product = "PK-4S2P",
                             std::vector<std::string> operations = {}) {
  PackRun r;
  r.uuid = newUuid();
  r.started = started;
  r.ended = started;
  r.product = product;
  r.partNumber = "PN-" + product;
  r.productSha256 = std::string(64, 'a');
  r.pack = pack;
  r.station = "line-1";
  r.site = "works-1";
  r.line = "A";
  r.operatorName = "ana";
  r.verdict = "pass";
  r.measurements = {{"voltage residual", 1.5, "mV", std::nullopt, 5, true}};
  r.operations = std::move(operations);
  r.hostVersion = "1.0.3";
  return r;
}

}  // namespace kv::records::testing
