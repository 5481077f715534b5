/*
 * Turns two tables of member pointers into column lists and text conversions, and a PackRunFilter
 * into SQL with the values bound to it. The statement and its values come from separate calls that
 * each build the same terms again, so both must be given the same filter or placeholders and
 * values stop matching. Terms from the filter's plain fields come first, then what the chosen
 * count adds. The RecordStore methods at the end answer for a store that keeps no pack runs.
 */
#include "records/pack_run.h"

#include "records/line_sql.h"
#include "records/line_yield.h"
#include "records/store.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <type_traits>

namespace kv::records {
namespace {

const PackRunField kFields[] = {
    {.name = "uuid", .member = &PackRun::uuid},
    {.name = "started", .member = &PackRun::started},
    {.name = "ended", .member = &PackRun::ended},
    {.name = "product", .member = &PackRun::product},
    {.name = "part_number", .member = &PackRun::partNumber},
    {.name = "product_sha256", .member = &PackRun::productSha256},
    {.name = "pack", .member = &PackRun::pack},
    {.name = "station", .member = &PackRun::station},
    {.name = "site", .member = &PackRun::site},
    {.name = "line", .member = &PackRun::line},
    {.name = "operator", .member = &PackRun::operatorName},
    {.name = "attempt", .member = &PackRun::attempt},
    {.name = "rework", .member = &PackRun::rework},
    {.name = "verdict", .member = &PackRun::verdict},
    {.name = "reason", .member = &PackRun::reason},
    {.name = "measurements", .member = &PackRun::measurements},
    {.name = "references", .member = &PackRun::references},
    {.name = "operations", .member = &PackRun::operations},
    {.name = "host_version", .member = &PackRun::hostVersion},
};

const ReferenceField kReferenceFields[] = {
    {.name = "quantity", .member = &Reference::quantity},
    {.name = "value", .member = &Reference::value},
    {.name = "unit", .member = &Reference::unit},
    {.name = "source", .member = &Reference::source},
    {.name = "vendor", .member = &Reference::vendor},
    {.name = "model", .member = &Reference::model},
    {.name = "serial", .member = &Reference::serial},
    {.name = "firmware", .member = &Reference::firmware},
    {.name = "read_at", .member = &Reference::readAt},
};

template <class T>
bool holds(const PackRunField& f) {
  return std::holds_alternative<T PackRun::*>(f.member);
}

}  // namespace

std::span<const PackRunField> packRunFields() { return kFields; }

std::span<const ReferenceField> referenceFields() { return kReferenceFields; }

// The separator is put before each name but the first, and the prefix before each name: with "r."
// the text starts "r.quantity, r.value".
std::string referenceColumnList(const std::string& prefix) {
  std::string out;
  for (const ReferenceField& f : kReferenceFields)
    out += (out.empty() ? "" : ", ") + prefix + f.name;
  return out;
}

const std::vector<const PackRunField*>& packRunColumns() {
  // Built once, on the first call. The pointers lead into kFields, which lasts as long as the
  // program, so callers may keep them.
  static const std::vector<const PackRunField*> columns = [] {
    std::vector<const PackRunField*> out;
    // The member pointer's type decides: text and int32_t rows become columns, the vector rows are
    // passed over.
    for (const PackRunField& f : kFields)
      if (holds<std::string>(f) || holds<int32_t>(f)) out.push_back(&f);
    return out;
  }();
  return columns;
}

const PackRunField* packRunFieldNamed(std::string_view name) {
  for (const PackRunField& f : kFields)
    if (name == f.name) return &f;
  return nullptr;
}

bool isText(const PackRunField& f) { return holds<std::string>(f); }

std::string columnText(const PackRunField& f, const PackRun& r) {
  // std::get throws when the variant holds another type, so the type is tested before each access.
  if (isText(f)) return r.*std::get<std::string PackRun::*>(f.member);
  if (holds<int32_t>(f)) return std::to_string(r.*std::get<int32_t PackRun::*>(f.member));
  return "";
}

// A number is read up to the first character that cannot belong to it: "12x" sets 12 and an empty
// text sets 0. A list field is left as it was.
void setColumnText(const PackRunField& f, PackRun& r, const std::string& text) {
  if (isText(f))
    r.*std::get<std::string PackRun::*>(f.member) = text;
  else if (holds<int32_t>(f))
    r.*std::get<int32_t PackRun::*>(f.member) =
        static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

std::string packRunColumnList(const std::string& prefix) {
  std::string out;
  for (const PackRunField* f : packRunColumns())
    out += (out.empty() ? "" : ", ") + prefix + f->name;
  return out;
}

std::string numberText(double value) {
  char buf[32];
  // to_chars writes no terminating zero, so the string is built from buf up to end. The shortest
  // exact form of a double needs at most 24 characters and does not depend on the locale.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

namespace {

std::optional<std::string> given(const std::string& v) {
  return v.empty() ? std::nullopt : std::optional<std::string>(v);
}

// A count of tester faults counts the period's runs of that verdict; the other counts' runs
// come from behindSql.
std::optional<std::string> forcedVerdict(const PackRunFilter& f) {
  return f.behind == PackRunFilter::Behind::TesterFaults
             ? std::optional<std::string>("tester-fault")
             : std::nullopt;
}

// The order of the terms is also the order of their values, so a new term belongs here and nowhere
// else. With reasonGiven an empty reason still becomes a value, which selects the runs whose
// reason is empty.
std::vector<line_sql::Term> packRunTerms(const PackRunFilter& f) {
  return {
      {.sql = "p.pack = ?", .value = given(f.pack)},
      {.sql = "p.product = ?", .value = given(f.product)},
      {.sql = "p.station = ?", .value = given(f.station)},
      {.sql = "p.started >= ?", .value = given(f.since)},
      {.sql = "p.started < ?", .value = given(f.until)},
      {.sql = "p.verdict = ?", .value = given(f.verdict)},
      {.sql = "p.reason = ?",
       .value = f.reasonGiven ? std::optional<std::string>(f.reason) : given(f.reason)},
      {.sql = "p.verdict = ?", .value = forcedVerdict(f)},
  };
}

// ?1 the limit, then the terms' values, then the count's.
line_yield::BehindSql behindOf(const PackRunFilter& f) {
  const auto terms = packRunTerms(f);
  const auto valued = std::count_if(terms.begin(), terms.end(),
                                    [](const line_sql::Term& t) { return t.value.has_value(); });
  // Gives behindSql its first free placeholder. With pack and station given, two terms have values
  // and take ?2 and ?3 after the limit, so the count's own start at ?4.
  return line_yield::behindSql(f, 2 + static_cast<int>(valued));
}

std::string whereOrderLimit(const PackRunFilter& f) {
  std::string where = line_sql::whereOf(packRunTerms(f));
  const std::string behind = behindOf(f).term;
  // The count's condition opens the WHERE clause itself when no filter term has done so.
  if (!behind.empty()) where += (where.empty() ? " WHERE " : " AND ") + behind;
  // The UUID settles the order of runs with the same start, so a limit cuts such a group at the
  // same place each time.
  return " FROM pack_runs p" + where + line_sql::orderAndLimit("p.started DESC, p.uuid");
}

}  // namespace

// The count's `with` text has to stand before SELECT, while its condition goes into the WHERE
// clause; both come from the same behindOf result for f.
std::string packRunSelectSql(const PackRunFilter& f) {
  return behindOf(f).with + "SELECT " + packRunColumnList("p.") + whereOrderLimit(f);
}
std::string packRunUuidsSql(const PackRunFilter& f) {
  return behindOf(f).with + "SELECT p.uuid" + whereOrderLimit(f);
}

std::vector<std::string> packRunFilterValues(const PackRunFilter& f) {
  std::vector<std::string> out = line_sql::valuesOf(std::to_string(f.limit), packRunTerms(f));
  // The loop keeps the temporary BehindSql alive because `values` is a data member of it, so its
  // strings can be moved out. They go last, matching the numbers behindOf handed out.
  for (std::string& v : behindOf(f).values) out.push_back(std::move(v));
  return out;
}

// A store that has no pack runs of its own (a test's, a summary's) says so.
Placement RecordStore::addPackRun(const PackRun& run, std::string& error) {
  // The refused flag is dropped here: the caller learns the outcome from the error text and gets a
  // default Placement either way.
  bool refused = false;
  error = offerPackRun(run, refused);
  return {};
}

std::string RecordStore::offerPackRun(const PackRun&, bool& refused) {
  // A non-empty error with refused false tells the caller that the run was not stored, without
  // marking it as refused.
  refused = false;
  return "this record store keeps no pack runs";
}

std::optional<std::vector<PackRun>> RecordStore::packRuns(const PackRunFilter&,
                                                          std::string& error) {
  // No value means the query could not be answered; an empty vector would read as no matching
  // runs.
  error = "this record store keeps no pack runs";
  return std::nullopt;
}

}  // namespace kv::records
