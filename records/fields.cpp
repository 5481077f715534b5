/*
 * Reads and writes the members of a Record through one constant table that pairs names with
 * pointers to members. The kind of pointer a row holds decides each conversion. The text functions
 * deal with strings and flags themselves and hand what is left to the numeric ones, and CSV output
 * falls back on the column text for plain values. Pointers to rows stay good for the life of the
 * program.
 */
#include "records/fields.h"

#include <cstdlib>
#include <type_traits>

namespace kv::records {
namespace {

const Field kFields[] = {
    {.name = "uuid", .member = &Record::uuid},
    {.name = "started", .member = &Record::started},
    {.name = "ended", .member = &Record::ended},
    {.name = "duration_ms", .member = &Record::durationMs},
    {.name = "gauge_ms", .member = &Record::gaugeMs},
    {.name = "station", .member = &Record::station},
    {.name = "operator", .member = &Record::operatorName},
    {.name = "pack", .member = &Record::pack},
    {.name = "device_type", .member = &Record::deviceType},
    {.name = "firmware", .member = &Record::firmware},
    {.name = "target_key", .member = &Record::targetKey},
    {.name = "backend", .member = &Record::backend},
    {.name = "operation", .member = &Record::operation},
    {.name = "inputs", .member = &Record::inputs},
    {.name = "success",
     .member = &Record::success,
     .csv = "outcome",
     .csvFalse = "failure",
     .csvTrue = "success"},
    {.name = "status", .member = &Record::status},
    {.name = "message", .member = &Record::message},
    {.name = "values", .member = &Record::values},
    {.name = "verifies", .member = &Record::verifies},
    {.name = "transfers", .member = &Record::transfers},
    {.name = "retries", .member = &Record::retries},
    {.name = "host_version", .member = &Record::hostVersion},
};

template <class T>
bool holds(const Field& f) {
  return std::holds_alternative<T Record::*>(f.member);
}

bool isColumn(const Field& f) {
  // A new list type has to be excluded here too, or it would pass for a column and read as "0".
  return !holds<std::vector<Input>>(f) && !holds<std::vector<ValueChange>>(f) &&
         !holds<std::vector<VerifyResult>>(f);
}

}  // namespace

std::span<const Field> recordFields() { return kFields; }

const std::vector<const Field*>& recordColumns() {
  // Built once, on the first call; the entries point into kFields and are not copies.
  static const std::vector<const Field*> columns = [] {
    std::vector<const Field*> out;
    for (const Field& f : kFields)
      if (isColumn(f)) out.push_back(&f);
    return out;
  }();
  return columns;
}

const Field* fieldNamed(std::string_view name) {
  // Compares with the name, not the CSV header: "success" is found, "outcome" gives nullptr.
  for (const Field& f : kFields)
    if (name == f.name) return &f;
  return nullptr;
}

bool isText(const Field& f) { return holds<std::string>(f); }
bool isFlag(const Field& f) { return holds<bool>(f); }

std::string columnText(const Field& f, const Record& r) {
  if (isText(f)) return r.*std::get<std::string Record::*>(f.member);
  if (isFlag(f)) return r.*std::get<bool Record::*>(f.member) ? "t" : "f";
  return std::to_string(columnNumber(f, r));
}

int64_t columnNumber(const Field& f, const Record& r) {
  return std::visit(
      [&r](auto member) -> int64_t {
        using T = std::remove_cvref_t<decltype(r.*member)>;
        // bool is integral too, which is how a flag gives 0 or 1; text and lists give 0.
        if constexpr (std::is_integral_v<T>)
          return static_cast<int64_t>(r.*member);
        else
          return 0;
      },
      f.member);
}

void setColumnText(const Field& f, Record& r, const std::string& text) {
  // Flag words match exactly, so "TRUE" sets false. Number text is read up to its first non-digit:
  // "12x" stores 12, an empty text 0.
  if (isText(f))
    r.*std::get<std::string Record::*>(f.member) = text;
  else if (isFlag(f))
    r.*std::get<bool Record::*>(f.member) = text == "t" || text == "true" || text == "1";
  else
    setColumnNumber(f, r, std::strtoll(text.c_str(), nullptr, 10));
}

void setColumnNumber(const Field& f, Record& r, int64_t value) {
  std::visit(
      [&](auto member) {
        using T = std::remove_cvref_t<decltype(r.*member)>;
        // An int32_t member keeps the low 32 bits, so 4294967297 is stored as 1; text and lists
        // are left unchanged.
        if constexpr (std::is_same_v<T, bool>)
          r.*member = value != 0;
        else if constexpr (std::is_integral_v<T>)
          r.*member = static_cast<T>(value);
      },
      f.member);
}

namespace {

std::string detailText(const Input& i) { return i.name + "=" + i.value; }
std::string detailText(const ValueChange& v) { return v.name + ": " + v.before + " -> " + v.after; }
std::string detailText(const VerifyResult& v) {
  return v.name + (v.passed ? ": passed" : ": failed");
}

}  // namespace

std::string csvText(const Field& f, const Record& r) {
  // A flag that lacks either text falls through to "t" or "f".
  if (isFlag(f) && f.csvTrue && f.csvFalse)
    return r.*std::get<bool Record::*>(f.member) ? f.csvTrue : f.csvFalse;
  return std::visit(
      [&](auto member) {
        using T = std::remove_cvref_t<decltype(r.*member)>;
        if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
          return columnText(f, r);
        } else {
          std::string joined;
          // A detail text is never empty, so `joined` is empty just before the first item: inputs
          // a=1 and b=2 give "a=1; b=2".
          for (const auto& item : r.*member)
            joined += (joined.empty() ? "" : "; ") + detailText(item);
          return joined;
        }
      },
      f.member);
}

bool isNumber(const Field& f) {
  return std::visit(
      [](auto member) {
        using T = std::remove_cvref_t<decltype(Record{}.*member)>;
        // is_integral counts bool, so flags are ruled out by hand.
        return std::is_integral_v<T> && !std::is_same_v<T, bool>;
      },
      f.member);
}

std::string csvHeader(const Field& f) { return f.csv ? f.csv : f.name; }

std::string columnList(const std::string& prefix) {
  std::string out;
  // Follows the order of recordColumns, so values matched by position must do the same; "r." gives
  // "r.uuid, r.started, ...".
  for (const Field* f : recordColumns()) out += (out.empty() ? "" : ", ") + prefix + f->name;
  return out;
}

}  // namespace kv::records
