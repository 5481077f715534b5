/*
 * Builds JSON documents for records, pack runs and passports as Json values, and turns them into
 * text in one last step with jsonText. Pack runs and references are walked through their field
 * tables, so the tables decide the keys and their order, while the sections of a passport are
 * written by hand. A section whose pointer is null becomes a JSON null, so its key is still there
 * for a reader. An array of records comes either whole or from a stream that must give the same
 * text piece by piece, which ties the stream to the layout of jsonText.
 */
#include "records/record_json.h"

namespace kv::records {
namespace {

// Tests whether there is a value, not what it is: a limit of 0 is written as 0.
Json optionalNumber(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// These keys come from no field table, so a new member of Measurement has to be added here by
// hand.
Json measurementJson(const Measurement& m) {
  return Json{{"name", m.name},
              {"value", m.value},
              {"unit", m.unit},
              {"low", optionalNumber(m.low)},
              {"high", optionalNumber(m.high)},
              {"passed", m.passed}};
}

}  // namespace

Json referenceJson(const Reference& r) {
  Json object = Json::object();
  // The value goes in with the member's own type, so numbers stay numbers and an empty text stays
  // an empty text, not null.
  for (const ReferenceField& f : referenceFields())
    std::visit([&](auto member) { object[f.name] = r.*member; }, f.member);
  return object;
}

namespace {

// Has one overload for each member type in the PackRun table; a row of a new type does not compile
// until it gets one here. It holds a reference to the run, so it must not outlive it.
struct PackRunValue {
  const PackRun& r;
  Json operator()(std::string PackRun::*m) const { return r.*m; }
  Json operator()(int32_t PackRun::*m) const { return r.*m; }
  Json operator()(std::vector<Measurement> PackRun::*m) const {
    // Starting from an explicit array makes an empty list come out as [], where a default Json
    // would be null.
    Json all = Json::array();
    for (const Measurement& each : r.*m) all.push_back(measurementJson(each));
    return all;
  }
  Json operator()(std::vector<Reference> PackRun::*m) const {
    Json all = Json::array();
    for (const Reference& each : r.*m) all.push_back(referenceJson(each));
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

// Keeps the order it is given and sorts nothing: newest first is up to the caller.
Json recordsArray(const std::vector<Record>& newest) {
  Json all = Json::array();
  for (const Record& r : newest) all.push_back(recordJson(r));
  return all;
}

std::string recordsJson(const std::vector<Record>& newest) {
  return jsonText(recordsArray(newest));
}

namespace {

// An array's item as jsonText lays it out inside an array: after "[\n" and before "\n]\n".
std::string itemText(const Json& item) {
  // Tied to the layout of jsonText: an array of one item is "[\n", the item, then "\n]\n", so 2
  // characters go from the front and 3 from the end. A change to that layout has to be followed
  // here, or the streamed text breaks.
  constexpr size_t kOpening = 2, kClosing = 3;
  const std::string one = jsonText(Json::array({item}));
  return one.substr(kOpening, one.size() - kOpening - kClosing);
}

}  // namespace

std::string RecordsJsonStream::add(const Record& r) {
  // The separator goes before a record because nobody knows yet whether another follows: the first
  // add opens the array, later ones put a comma after the record before.
  const char* separator = any_ ? ",\n" : "[\n";
  any_ = true;
  return separator + itemText(recordJson(r));
}

// With no record added the opening bracket was never given out, so the whole empty array comes
// from here.
std::string RecordsJsonStream::close() const { return any_ ? "\n]\n" : "[]\n"; }

namespace {

Json whenJson(const Record* r) {
  return r ? Json{{"started", r->started}, {"station", r->station}, {"operation", r->operation}}
           : Json(nullptr);
}

Json textOrNull(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }

// With a chemistry list at hand, the ID's description and cells as the list has them, or that
// the list does not know it.
Json chemistryJson(const Passport& p) {
  // Null when no record wrote a chemistry.
  const Record* r = p.chemistryWrite;
  if (!r) return nullptr;
  Json c = Json::object();
  c["chem_id"] = textOrNull(p.chemId);
  // Three cases a reader can tell apart: an ID found in the list gives description and cells, one
  // the list lacks gives known as false, and without a list none of these keys appear.
  if (p.listed && p.known) {
    c["description"] = p.known->description;
    Json cells = Json::array();
    for (const CellModel& cell : p.known->cells)
      cells.push_back(Json{{"maker", cell.maker}, {"model", cell.model}});
    c["cells"] = std::move(cells);
  } else if (p.listed) {
    c["known"] = false;
  }
  c["verified"] = p.chemistryVerified;
  c["operation"] = r->operation;
  c["started"] = r->started;
  c["station"] = r->station;
  return c;
}

// Each constant in force with the step that changed it (null when no step moved it).
Json calibrationJson(const Passport& p) {
  Json all = Json::array();
  for (const ConstantInForce& c : p.constants) {
    const Record* r = c.changedBy;
    all.push_back(Json{{"name", c.name},
                       {"value", c.value},
                       {"operation", r ? Json(r->operation) : Json(nullptr)},
                       {"started", r ? Json(r->started) : Json(nullptr)},
                       {"station", r ? Json(r->station) : Json(nullptr)}});
  }
  return all;
}

// Null when there is no passing run; the date is the moment that run ended.
Json lastPassJson(const PackRun* r) {
  if (!r) return nullptr;
  return Json{{"product", r->product}, {"part_number", r->partNumber},
              {"date", r->ended},      {"site", r->site},
              {"line", r->line},       {"station", r->station},
              {"attempt", r->attempt}, {"uuid", r->uuid}};
}

Json instrumentsJson(const Passport& p) {
  Json all = Json::array();
  for (const InstrumentUsed& u : p.instruments)
    all.push_back(Json{
        {"instrument", u.instrument}, {"quantities", u.quantities}, {"last_used", u.lastUsed}});
  return all;
}

Json gaugeJson(const Record* r) {
  if (!r) return nullptr;
  return Json{
      {"device_type", r->deviceType}, {"firmware", r->firmware}, {"target_key", r->targetKey}};
}

void addHistory(Json& doc, const Passport& p, const std::vector<Record>& newest) {
  doc["pack"] = p.pack;
  // Records come newest first, so the first in time is at the back. With one record both keys
  // describe it, and with none both are null, as front and back may not be called on an empty
  // vector.
  doc["first"] = whenJson(newest.empty() ? nullptr : &newest.back());
  doc["last"] = whenJson(newest.empty() ? nullptr : &newest.front());
  doc["chemistry"] = chemistryJson(p);
  doc["calibration"] = calibrationJson(p);
}

}  // namespace

std::string packHistoryJson(const std::string& pack, const std::vector<Record>& newest) {
  // No pack runs are passed, so this passport is drawn from the records alone.
  const Passport p = passportOf(pack, {}, newest, nullptr);
  Json doc = Json::object();
  addHistory(doc, p, newest);
  doc["instruments"] = instrumentsJson(p);
  doc["records"] = recordsArray(newest);
  return jsonText(doc);
}

std::string packPassportJson(const Passport& p, const std::vector<PackRun>& runs,
                             const std::vector<Record>& newest) {
  Json doc = Json::object();
  // A pack without a latest run has a null verdict, which differs from any verdict text.
  doc["verdict"] = p.latest ? Json(p.latest->verdict) : Json(nullptr);
  doc["last_pass"] = lastPassJson(p.lastPass);
  doc["chemistry"] = chemistryJson(p);
  doc["calibration"] = calibrationJson(p);
  doc["gauge"] = gaugeJson(p.gauge);
  doc["instruments"] = instrumentsJson(p);
  addHistory(doc, p, newest);
  Json all = Json::array();
  for (const PackRun& r : runs) all.push_back(packRunJson(r));
  doc["runs"] = std::move(all);
  doc["records"] = recordsArray(newest);
  return jsonText(doc);
}

}  // namespace kv::records
