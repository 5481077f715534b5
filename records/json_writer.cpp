#include "records/json_writer.h"

#include <algorithm>

namespace kv::records {
namespace {

constexpr int kIndentStep = 2;

std::string scalarText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string keyText(const std::string& key) { return scalarText(Json(key)); }

bool allScalars(const Json& object) {
  return std::none_of(object.begin(), object.end(),
                      [](const Json& member) { return member.is_structured(); });
}

void layOut(const Json& value, int indent, std::string& out);

void layOutObject(const Json& object, int indent, std::string& out) {
  if (object.empty()) {
    out += "{}";
    return;
  }
  if (allScalars(object)) {
    const char* separator = "";
    out += '{';
    for (const auto& [key, member] : object.items()) {
      out += separator + keyText(key) + ": " + scalarText(member);
      separator = ", ";
    }
    out += '}';
    return;
  }
  const std::string inner(static_cast<size_t>(indent + kIndentStep), ' ');
  const char* separator = "{\n";
  for (const auto& [key, member] : object.items()) {
    out += separator + inner + keyText(key) + ": ";
    layOut(member, indent + kIndentStep, out);
    separator = ",\n";
  }
  out += "\n" + std::string(static_cast<size_t>(indent), ' ') + "}";
}

void layOutArray(const Json& array, int indent, std::string& out) {
  if (array.empty()) {
    out += "[]";
    return;
  }
  const std::string inner(static_cast<size_t>(indent + kIndentStep), ' ');
  const char* separator = "[\n";
  for (const Json& item : array) {
    out += separator + inner;
    layOut(item, indent + kIndentStep, out);
    separator = ",\n";
  }
  out += "\n" + std::string(static_cast<size_t>(indent), ' ') + "]";
}

void layOut(const Json& value, int indent, std::string& out) {
  if (value.is_object())
    layOutObject(value, indent, out);
  else if (value.is_array())
    layOutArray(value, indent, out);
  else
    out += scalarText(value);
}

template <class T, class F>
Json arrayOf(const std::vector<T>& items, F each) {
  Json a = Json::array();
  for (const T& item : items) a.push_back(each(item));
  return a;
}

// The record's members, in the order every document shows them.
struct Field {
  const char* key;
  Json (*value)(const Record& r);
};

const Field kFields[] = {
    {"uuid", [](const Record& r) { return Json(r.uuid); }},
    {"started", [](const Record& r) { return Json(r.started); }},
    {"ended", [](const Record& r) { return Json(r.ended); }},
    {"duration_ms", [](const Record& r) { return Json(r.durationMs); }},
    {"station", [](const Record& r) { return Json(r.station); }},
    {"operator", [](const Record& r) { return Json(r.operatorName); }},
    {"pack", [](const Record& r) { return Json(r.pack); }},
    {"device_type", [](const Record& r) { return Json(r.deviceType); }},
    {"firmware", [](const Record& r) { return Json(r.firmware); }},
    {"target_key", [](const Record& r) { return Json(r.targetKey); }},
    {"backend", [](const Record& r) { return Json(r.backend); }},
    {"operation", [](const Record& r) { return Json(r.operation); }},
    {"inputs",
     [](const Record& r) {
       return arrayOf(r.inputs, [](const Input& i) {
         return Json{{"name", i.name}, {"value", i.value}};
       });
     }},
    {"success", [](const Record& r) { return Json(r.success); }},
    {"status", [](const Record& r) { return Json(r.status); }},
    {"message", [](const Record& r) { return Json(r.message); }},
    {"values",
     [](const Record& r) {
       return arrayOf(r.values, [](const ValueChange& v) {
         return Json{{"name", v.name}, {"before", v.before}, {"after", v.after}};
       });
     }},
    {"verifies",
     [](const Record& r) {
       return arrayOf(r.verifies, [](const VerifyResult& v) {
         return Json{{"name", v.name}, {"passed", v.passed}};
       });
     }},
    {"transfers", [](const Record& r) { return Json(r.transfers); }},
    {"retries", [](const Record& r) { return Json(r.retries); }},
    {"host_version", [](const Record& r) { return Json(r.hostVersion); }},
};

}  // namespace

std::string jsonText(const Json& document) {
  std::string out;
  layOut(document, 0, out);
  return out + "\n";
}

Json recordJson(const Record& r) {
  Json object = Json::object();
  for (const Field& f : kFields) object[f.key] = f.value(r);
  return object;
}

}  // namespace kv::records
