/*
 * Turns records and run results into indented JSON text, and decides how a run ended. Strings go
 * through one escaping function; small builders then join finished pieces into objects and arrays,
 * each told how far it is indented. A single record builder serves the listing, the pack history
 * and the run result, so a record has the same members in all three, and the run result adds two
 * more. The pack history also derives the latest chemistry and calibration values, which relies on
 * the records coming newest first.
 */
#include "app/kvvalmo/station_json.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "host/host_device.h"

namespace kv::app {
namespace {

std::string pad(int indent) { return std::string(static_cast<size_t>(indent), ' '); }

// `"name": value` members, one a line, for an object opened by the caller.
class Members {
 public:
  explicit Members(int indent) : indent_(indent) {}
  // The value goes in as it is, so it must already be JSON; text() is the way in for plain
  // strings. The comma is put before each member except the first, which leaves none after the
  // last.
  Members& add(const char* name, const std::string& rawValue) {
    text_ += (text_.empty() ? "" : ",\n") + pad(indent_) + jsonString(name) + ": " + rawValue;
    return *this;
  }
  Members& text(const char* name, const std::string& value) { return add(name, jsonString(value)); }
  Members& number(const char* name, int64_t value) { return add(name, std::to_string(value)); }
  Members& flag(const char* name, bool value) { return add(name, value ? "true" : "false"); }
  // The object with the caller's opening brace on the line before.
  std::string close(int outer) const {
    return text_.empty() ? "{}" : "{\n" + text_ + "\n" + pad(outer) + "}";
  }

 private:
  int indent_;
  std::string text_;
};

// Puts one item on a line, and hands each the indent it stands at so that it can align its own
// further lines. For the run's records the array is at 2, so an item starts at 4, its members at
// 6, and its closing brace is back at 4.
template <class T, class F>
std::string array(const std::vector<T>& items, int indent, F each) {
  if (items.empty()) return "[]";
  std::string s = "[\n";
  for (size_t i = 0; i < items.size(); ++i)
    s += pad(indent + 2) + each(items[i], indent + 2) + (i + 1 < items.size() ? ",\n" : "\n");
  return s + pad(indent) + "]";
}

std::string smallObject(std::initializer_list<std::pair<const char*, std::string>> members) {
  std::string s = "{";
  for (const auto& [name, raw] : members)
    s += (s.size() > 1 ? ", " : "") + jsonString(name) + ": " + raw;
  return s + "}";
}

// Gives the members back still open, so that a caller can add its own before closing the object.
Members recordMembers(const records::Record& r, int indent) {
  const int in = indent + 2;
  Members m(in);
  m.text("uuid", r.uuid)
      .text("started", r.started)
      .text("ended", r.ended)
      .number("duration_ms", r.durationMs)
      .text("station", r.station)
      .text("operator", r.operatorName)
      .text("pack", r.pack)
      .text("device_type", r.deviceType)
      .text("firmware", r.firmware)
      .text("target_key", r.targetKey)
      .text("backend", r.backend)
      .text("operation", r.operation)
      .add("inputs",
           array(
               r.inputs, in,
               [](const records::Input& i, int) {
                 return smallObject({{"name", jsonString(i.name)}, {"value", jsonString(i.value)}});
               }))
      .flag("success", r.success)
      .number("status", r.status)
      .text("message", r.message)
      .add("values", array(r.values, in,
                           [](const records::ValueChange& v, int) {
                             return smallObject({{"name", jsonString(v.name)},
                                                 {"before", jsonString(v.before)},
                                                 {"after", jsonString(v.after)}});
                           }))
      .add("verifies", array(r.verifies, in,
                             [](const records::VerifyResult& v, int) {
                               return smallObject({{"name", jsonString(v.name)},
                                                   {"passed", v.passed ? "true" : "false"}});
                             }))
      .number("transfers", r.transfers)
      .number("retries", r.retries)
      .text("host_version", r.hostVersion);
  return m;
}

bool isChemistryWrite(const records::Record& r) {
  return r.operation == "chem-update" || r.operation == "custom-write";
}

}  // namespace

const char* outcomeName(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Passed:
      return "passed";
    case RunOutcome::Failed:
      return "failed";
    case RunOutcome::NoGauge:
      return "no-gauge";
    case RunOutcome::ScriptError:
      return "script-error";
    case RunOutcome::Usage:
      return "usage";
  }
  // Reached only by a value outside the enum, which is then named as bad usage; exitCodeOf ends
  // the same way with 2, so name and code agree.
  return "usage";
}

int exitCodeOf(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Passed:
      return 0;
    case RunOutcome::Failed:
      return 3;
    case RunOutcome::NoGauge:
      return 4;
    case RunOutcome::ScriptError:
      return 1;
    case RunOutcome::Usage:
      return 2;
  }
  return 2;
}

RunOutcome outcomeOf(const std::vector<StationRecords::Made>& made, bool scriptFailed,
                     bool deviceFailed) {
  // A plug-in may report the silence as a failure it showed (999): an operation none of whose
  // transfers was acknowledged met no gauge either.
  const auto mute = [](const StationRecords::Made& m) {
    const records::Record& r = m.record;
    // A failed operation with 4 transfers and 4 retries counts as mute; with 4 transfers and 1
    // retry it is an ordinary failure. One that failed before its first transfer has 0 of both and
    // says nothing about the gauge, hence the test for more than zero.
    return r.status == host::status::kNoAcknowledge ||
           (!r.success && r.transfers > 0 && r.retries >= r.transfers);
  };
  // One mute operation decides the whole run, even when others succeeded or failed for another
  // reason, so this test has to come first.
  if (deviceFailed || std::any_of(made.begin(), made.end(), mute)) return RunOutcome::NoGauge;
  if (std::any_of(made.begin(), made.end(),
                  [](const StationRecords::Made& m) { return !m.record.success; }))
    return RunOutcome::Failed;
  // With no records and no failure reported, the run counts as passed.
  return scriptFailed ? RunOutcome::ScriptError : RunOutcome::Passed;
}

std::string jsonString(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    // Where char is signed, the bytes of a UTF-8 character are negative and would fall below 0x20.
    // Comparing the unsigned value lets them through unchanged.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      case '\b':
        s += "\\b";
        break;
      case '\f':
        s += "\\f";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", u);
          s += hex;
        } else {
          s += c;
        }
    }
  }
  return s + "\"";
}

std::string recordJson(const records::Record& r, int indent) {
  return recordMembers(r, indent).close(indent);
}

std::string resultJson(const RunResult& result) {
  Members m(2);
  m.text("outcome", outcomeName(result.outcome))
      .number("exit_code", exitCodeOf(result.outcome))
      .text("pack", result.pack)
      .text("operator", result.operatorName)
      .text("station", result.station)
      .add("script_error", result.failedLine
                               ? smallObject({{"line", std::to_string(result.failedLine)},
                                              {"reason", jsonString(result.failure)}})
                               : "null")
      .add("records", array(result.made, 2, [](const StationRecords::Made& made, int indent) {
             Members rm = recordMembers(made.record, indent);
             // A record counts as stored when there is no store error, so the two members cannot
             // contradict each other.
             rm.flag("stored", made.storeError.empty())
                 .add("store_error",
                      made.storeError.empty() ? "null" : jsonString(made.storeError));
             return rm.close(indent);
           }));
  return m.close(0) + "\n";
}

std::string recordsJson(const std::vector<records::Record>& newest) {
  return array(newest, 0,
               [](const records::Record& r, int indent) { return recordJson(r, indent); }) +
         "\n";
}

// Expects the newest record at the front. The chemistry search, the calibration values and the
// first and last entries all rest on that order and would be wrong without any error if it
// changed.
std::string packHistoryJson(const std::string& pack, const std::vector<records::Record>& newest) {
  const auto when = [](const records::Record* r) {
    return r ? smallObject({{"started", jsonString(r->started)},
                            {"station", jsonString(r->station)},
                            {"operation", jsonString(r->operation)}})
             : std::string("null");
  };
  // The last chemistry the pack was given, and whether the gauge's own checksum held.
  std::string chemistry = "null";
  for (const auto& r : newest) {
    // Failed writes are passed over, so the search goes back to the latest one that succeeded and
    // stops there.
    if (!r.success || !isChemistryWrite(r)) continue;
    std::string id;
    for (const auto& in : r.inputs)
      if (in.name == "chem_id") id = in.value;
    // Stays false when the record holds no such check, so a write that was never verified reads
    // the same as one whose check failed.
    bool verified = false;
    for (const auto& v : r.verifies)
      if (v.name == "chemistry checksum") verified = v.passed;
    chemistry = smallObject({{"chem_id", id.empty() ? "null" : jsonString(id)},
                             {"verified", verified ? "true" : "false"},
                             {"operation", jsonString(r.operation)},
                             {"started", jsonString(r.started)},
                             {"station", jsonString(r.station)}});
    break;
  }
  // The constants in force: each name's latest value from a calibration that succeeded.
  std::map<std::string, const records::Record*> latest;
  std::map<std::string, std::string> value;
  for (const auto& r : newest) {
    if (!r.success || r.operation.rfind("cal-", 0) != 0) continue;
    // emplace keeps the first entry for a name, so a newer record wins over an older one. Within a
    // record the changes are walked backwards so that the last one wins: a scale changed from 1 to
    // 2 and then from 2 to 3 is reported as 3.
    for (auto v = r.values.rbegin(); v != r.values.rend(); ++v)
      if (latest.emplace(v->name, &r).second) value[v->name] = v->after;
  }
  std::vector<std::string> calibration;
  for (const auto& [name, r] : latest)
    calibration.push_back(smallObject({{"name", jsonString(name)},
                                       {"value", jsonString(value[name])},
                                       {"operation", jsonString(r->operation)},
                                       {"started", jsonString(r->started)}}));
  Members m(2);
  m.text("pack", pack)
      .add("first", when(newest.empty() ? nullptr : &newest.back()))
      .add("last", when(newest.empty() ? nullptr : &newest.front()))
      .add("chemistry", chemistry)
      .add("calibration", array(calibration, 2, [](const std::string& item, int) { return item; }))
      .add("records", array(newest, 2, [](const records::Record& r, int indent) {
             return recordJson(r, indent);
           }));
  return m.close(0) + "\n";
}

}  // namespace kv::app
