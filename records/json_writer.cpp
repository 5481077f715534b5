/*
 * Turns a record into a JSON value, and a JSON value into indented text. recordJson walks the
 * field table and reads each field through its member pointer, building an object in table order.
 * jsonText then descends through layOut, which passes objects and arrays to their own functions,
 * and these call layOut again for each nested value. They share one output string that is only
 * appended to, and the indent goes down the calls as a number of spaces.
 */
#include "records/json_writer.h"

#include <algorithm>
#include <type_traits>

#include "records/fields.h"

namespace kv::records {
namespace {

constexpr int kIndentStep = 2;

// Indent -1 keeps dump on one line and the false leaves non-ASCII characters unescaped. The
// replace handler matters: with the library's default one, dump throws on bytes that are not
// UTF-8.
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
  // The first separator carries the opening brace and later ones the comma, so no comma can trail
  // the last member.
  const char* separator = "{\n";
  for (const auto& [key, member] : object.items()) {
    out += separator + inner + keyText(key) + ": ";
    layOut(member, indent + kIndentStep, out);
    separator = ",\n";
  }
  out += "\n" + std::string(static_cast<size_t>(indent), ' ') + "}";
}

void layOutArray(const Json& array, int indent, std::string& out) {
  // Needed before the loop: the bracket is written with the first item, so an empty array would
  // get only its closing one.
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
  // Made an array explicitly, because a default Json is null and an empty list would then be
  // written as null instead of [].
  Json a = Json::array();
  for (const T& item : items) a.push_back(each(item));
  return a;
}

Json detail(const Input& i) { return Json{{"name", i.name}, {"value", i.value}}; }
Json detail(const ValueChange& v) {
  return Json{{"name", v.name}, {"before", v.before}, {"after", v.after}};
}
Json detail(const VerifyResult& v) { return Json{{"name", v.name}, {"passed", v.passed}}; }

// A field's value: its text, number or flag as such, a list of details as an array of objects.
Json valueOf(const Field& f, const Record& r) {
  return std::visit(
      [&r](auto member) -> Json {
        using T = std::remove_cvref_t<decltype(r.*member)>;
        if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>)
          return Json(r.*member);
        else
          return arrayOf(r.*member, [](const auto& item) { return detail(item); });
      },
      f.member);
}

}  // namespace

std::string jsonText(const Json& document) {
  std::string out;
  layOut(document, 0, out);
  return out + "\n";
}

Json recordJson(const Record& r) {
  Json object = Json::object();
  for (const Field& f : recordFields()) object[f.name] = valueOf(f, r);
  return object;
}

}  // namespace kv::records
