#include "records/record_json.h"

#include <map>

namespace kv::records {
namespace {

bool isChemistryWrite(const records::Record& r) {
  return r.operation == "chem-update" || r.operation == "custom-write";
}

Json optionalNumber(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

Json measurementJson(const Measurement& m) {
  return Json{{"name", m.name},
              {"value", m.value},
              {"unit", m.unit},
              {"low", optionalNumber(m.low)},
              {"high", optionalNumber(m.high)},
              {"passed", m.passed}};
}

struct PackRunValue {
  const PackRun& r;
  Json operator()(std::string PackRun::*m) const { return r.*m; }
  Json operator()(int32_t PackRun::*m) const { return r.*m; }
  Json operator()(std::vector<Measurement> PackRun::*m) const {
    Json all = Json::array();
    for (const Measurement& each : r.*m) all.push_back(measurementJson(each));
    return all;
  }
  Json operator()(std::vector<std::string> PackRun::*m) const {
    Json all = Json::array();
    for (const std::string& each : r.*m) all.push_back(each);
    return all;
  }
};

}  // namespace

Json packRunJson(const PackRun& r) {
  Json object = Json::object();
  for (const PackRunField& f : packRunFields())
    object[f.name] = std::visit(PackRunValue{r}, f.member);
  return object;
}

Json recordsArray(const std::vector<Record>& newest) {
  Json all = Json::array();
  for (const Record& r : newest) all.push_back(recordJson(r));
  return all;
}

std::string recordsJson(const std::vector<Record>& newest) {
  return jsonText(recordsArray(newest));
}

std::string packHistoryJson(const std::string& pack, const std::vector<Record>& newest) {
  const auto when = [](const Record* r) {
    return r ? Json{{"started", r->started}, {"station", r->station}, {"operation", r->operation}}
             : Json(nullptr);
  };
  // The last chemistry the pack was given, and whether the gauge's own checksum held.
  Json chemistry = nullptr;
  for (const auto& r : newest) {
    if (!r.success || !isChemistryWrite(r)) continue;
    std::string id;
    for (const auto& in : r.inputs)
      if (in.name == "chem_id") id = in.value;
    bool verified = false;
    for (const auto& v : r.verifies)
      if (v.name == "chemistry checksum") verified = v.passed;
    chemistry = Json{{"chem_id", id.empty() ? Json(nullptr) : Json(id)},
                     {"verified", verified},
                     {"operation", r.operation},
                     {"started", r.started},
                     {"station", r.station}};
    break;
  }
  // The constants in force: each name's latest value from a calibration that succeeded.
  std::map<std::string, const Record*> latest;
  std::map<std::string, std::string> value;
  for (const auto& r : newest) {
    if (!r.success || r.operation.rfind("cal-", 0) != 0) continue;
    for (auto v = r.values.rbegin(); v != r.values.rend(); ++v)
      if (latest.emplace(v->name, &r).second) value[v->name] = v->after;
  }
  Json calibration = Json::array();
  for (const auto& [name, r] : latest)
    calibration.push_back(Json{{"name", name},
                               {"value", value[name]},
                               {"operation", r->operation},
                               {"started", r->started}});
  Json doc = Json::object();
  doc["pack"] = pack;
  doc["first"] = when(newest.empty() ? nullptr : &newest.back());
  doc["last"] = when(newest.empty() ? nullptr : &newest.front());
  doc["chemistry"] = std::move(chemistry);
  doc["calibration"] = std::move(calibration);
  doc["records"] = recordsArray(newest);
  return jsonText(doc);
}

}  // namespace kv::records
