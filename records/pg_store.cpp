/*
 * Stores records and pack runs in PostgreSQL through libpq, and answers queries and line
 * statistics from them. Reads and writes on an open store run inside connected, which makes a lost
 * connection again and may run the same work twice, so the work has to clear its output first.
 * Writes are one transaction each, and ON CONFLICT on the uuid lets a repeated one pass without a
 * second copy. Reads of several statements share one REPEATABLE READ snapshot, so details match
 * their heads. open migrates the schema before it hands out a store; openReadOnly only compares
 * versions.
 */
#include "records/pg_store.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <variant>
#include <vector>

#include "records/fields.h"
#include "records/line_sql.h"
#include "records/line_yield.h"
#include "records/pack_run.h"
#include "records/schema.h"

namespace kv::records {
namespace {

// Stations opening at once take this lock before they look at the schema; one migrates, the
// others then find it current. The number only has to be ours in this database.
constexpr int64_t kMigrationLock = 0x6b7652656373;
constexpr const char* kDefaultConnectSeconds = "5";  // a server that is away must not hang a write

// The schema version is the count of migrations applied, so the newest version equals the length
// of the list.
int versions() { return static_cast<int>(schema::migrations().size()); }

struct Hidden {
  std::string shown;     // the connection text without its password
  std::string password;  // the one it held, if any
};

// Takes the password out of a URI's user part and out of its query parameters.
Hidden hidePassword(const std::string& uri) {
  Hidden h;
  size_t scheme = uri.find("://");
  if (scheme == std::string::npos) {
    // The keyword form: shown as libpq reads it, less the password.
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), nullptr);
    // Where the password sits is unknown in text that does not parse, so none of the text is
    // shown.
    if (!options) return {"(a connection setting that does not parse)", ""};
    for (PQconninfoOption* o = options; o->keyword; ++o) {
      // The parsed list names every setting libpq knows; those the text did not give have a null
      // value.
      if (!o->val) continue;
      if (std::string(o->keyword) == "password") {
        h.password = o->val;
        continue;
      }
      if (!h.shown.empty()) h.shown += ' ';
      h.shown += std::string(o->keyword) + "=" + o->val;
    }
    PQconninfoFree(options);
    return h;
  }
  scheme += 3;
  const size_t authorityEnd = std::min(uri.find_first_of("/?", scheme), uri.size());
  // The last '@' before the path or query ends the user part, so an '@' inside the password is
  // hidden along with it.
  const size_t at = uri.rfind('@', authorityEnd - 1);
  std::string authority = uri.substr(scheme, authorityEnd - scheme);
  if (at != std::string::npos && at >= scheme) {
    const size_t colon = uri.find(':', scheme);
    // A colon after the '@' belongs to the port, and one not found compares as larger than any
    // position; in both cases the user part holds no password.
    if (colon < at) {
      h.password = uri.substr(colon + 1, at - colon - 1);
      authority = uri.substr(scheme, colon - scheme) + uri.substr(at, authorityEnd - at);
    }
  }
  h.shown = uri.substr(0, scheme) + authority;
  const size_t question = uri.find('?', authorityEnd);
  h.shown += uri.substr(authorityEnd, std::min(question, uri.size()) - authorityEnd);
  if (question == std::string::npos) return h;
  std::string kept;
  // "?password=pw&sslmode=require" keeps "?sslmode=require": the first parameter kept gets the
  // '?', later ones the '&'. At the last parameter amp is the end of the text, so from steps past
  // it and the loop ends.
  for (size_t from = question + 1; from <= uri.size();) {
    const size_t amp = std::min(uri.find('&', from), uri.size());
    const std::string param = uri.substr(from, amp - from);
    if (param.rfind("password=", 0) == 0)
      h.password = param.substr(9);
    else if (!param.empty())
      kept += (kept.empty() ? "?" : "&") + param;
    from = amp + 1;
  }
  h.shown += kept;
  return h;
}

std::string scrub(std::string text, const std::string& password) {
  // An empty text is found at position 0 every time, so without this the loop would insert stars
  // for ever.
  if (password.empty()) return text;
  for (size_t at; (at = text.find(password)) != std::string::npos;)
    text.replace(at, password.size(), "***");
  return text;
}

// libpq ends its messages with a newline, which would break up the sentence the message is put
// into. A null or blank message still yields a reason to print.
std::string trimmed(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s.empty() ? "no reason given" : s;
}

// Owns one PGresult and clears it once: a move leaves the source null, which PQclear accepts. A
// null result, as libpq gives when it has no memory, reads as a fatal error status, so ok turns it
// down like any failed statement.
class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }

  ExecStatusType status() const { return PQresultStatus(r_); }
  int rows() const { return PQntuples(r_); }
  std::string text(int row, int col) const {
    // The length comes from libpq and not from a search for the end. A NULL column gives an empty
    // text, so a caller who must tell the two apart needs optionalNumber's null check.
    return std::string(PQgetvalue(r_, row, col), static_cast<size_t>(PQgetlength(r_, row, col)));
  }
  int64_t integer(int row, int col) const {
    // A NULL column reads as 0, since libpq hands back an empty text for it.
    return std::strtoll(PQgetvalue(r_, row, col), nullptr, 10);
  }
  bool boolean(int row, int col) const { return PQgetvalue(r_, row, col)[0] == 't'; }
  std::optional<double> optionalNumber(int row, int col) const {
    if (PQgetisnull(r_, row, col)) return std::nullopt;
    return std::strtod(PQgetvalue(r_, row, col), nullptr);
  }
  // The server's SQLSTATE for a failed statement, empty when it gave none.
  std::string state() const {
    const char* s = PQresultErrorField(r_, PG_DIAG_SQLSTATE);
    return s ? s : "";
  }
  // The count of affected rows as text: "1" after an insert that stored its row, "0" when ON
  // CONFLICT skipped it.
  std::string changed() const { return PQcmdTuples(r_); }

 private:
  PGresult* r_;
};

// Every value travels as a bound parameter in text form.
Result run(PGconn* c, const std::string& sql, const std::vector<std::string>& params = {}) {
  // The pointers borrow from params, which outlives the call. Each value goes as a C string and
  // would end at a zero byte, which is why the writers call zeroByteIn first. The null type list
  // leaves the server to infer the types, and the final 0 asks for results as text.
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  return Result(PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0));
}

// The same with NULL for an absent value.
Result runNullable(PGconn* c, const std::string& sql,
                   const std::vector<std::optional<std::string>>& params) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return Result(PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0));
}

// Statements that return no rows report COMMAND_OK and selects TUPLES_OK, also when a select finds
// nothing.
bool ok(const Result& r) { return r.status() == PGRES_COMMAND_OK || r.status() == PGRES_TUPLES_OK; }

// Holds the message of the latest command on the connection, so it has to be read before the next
// one is sent.
std::string lastError(PGconn* c) { return trimmed(PQerrorMessage(c)); }

// Runs `body` between BEGIN and COMMIT; all of it is stored, or none.
bool inTransaction(PGconn* c, const char* begin, std::string& error,
                   const std::function<bool()>& body) {
  if (!ok(run(c, begin))) {
    error = lastError(c);
    return false;
  }
  // The body must return false once a statement has failed. PostgreSQL answers COMMIT in an
  // aborted transaction with a rollback and no error, so a body that returned true would make lost
  // work look stored.
  if (body()) {
    if (ok(run(c, "COMMIT"))) return true;
  }
  // A reason the body set itself is kept, such as migrate's refusal of a newer schema. Otherwise
  // the server's message is taken now, because the ROLLBACK below would replace it.
  if (error.empty()) error = lastError(c);
  run(c, "ROLLBACK");
  return false;
}

// Gives 0 for a table without a row, which migrate takes as a new database, and also for a read
// that failed, so a caller who must tell these apart has to look at the connection.
int readVersion(PGconn* c) {
  const Result r = run(c, "SELECT version FROM schema_version");
  return ok(r) && r.rows() > 0 ? static_cast<int>(r.integer(0, 0)) : 0;
}

bool migrate(PGconn* c, std::string& error) {
  return inTransaction(c, "BEGIN", error, [&] {
    // The lock belongs to the transaction, so COMMIT and ROLLBACK both release it and no path here
    // has to unlock.
    if (!ok(run(c, "SELECT pg_advisory_xact_lock($1::bigint)", {std::to_string(kMigrationLock)})))
      return false;
    // A station that may not create tables still opens a database that is up to date.
    const Result exists = run(c, "SELECT to_regclass('schema_version') IS NOT NULL");
    if (!ok(exists)) return false;
    if (!exists.boolean(0, 0) && !ok(run(c, schema::kPostgresVersionTable))) return false;
    // Read after the lock is held: a station that waited for another's migration sees the version
    // that one committed and finds nothing left to do.
    const int from = readVersion(c);
    const int to = versions();
    if (error = schema::newerThanKnown("record database", from); !error.empty()) return false;
    if (from == to) return true;
    // Entry v takes the schema from version v to v + 1, so going from 2 to 4 runs entries 2 and 3.
    // They use PQexec because PQexecParams, behind run, takes a single statement.
    for (int v = from; v < to; ++v) {
      // Plain DDL with no values, several statements in one.
      Result step(PQexec(c, schema::migrations()[static_cast<size_t>(v)].postgres));
      if (!ok(step)) return false;
    }
    // Replaces the row so that the table holds one version. It commits together with the schema
    // changes, so the number and the tables cannot disagree.
    return ok(run(c, "DELETE FROM schema_version")) &&
           ok(run(c, "INSERT INTO schema_version (version) VALUES ($1)", {std::to_string(to)}));
  });
}

// PostgreSQL text cannot hold a zero byte; such a record is refused, never cut short.
std::string zeroByteIn(const Record& r) {
  // Returns the name of the first text that holds a zero byte, or an empty text if none does.
  // Names put into the answer are cut at their own zero byte, so the message stays printable.
  auto has = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  for (const Field* f : recordColumns())
    if (isText(*f) && has(columnText(*f, r))) return f->name;
  for (const Input& in : r.inputs)
    if (has(in.name) || has(in.value)) return "input " + in.name.substr(0, in.name.find('\0'));
  for (const ValueChange& v : r.values)
    if (has(v.name) || has(v.before) || has(v.after))
      return "value " + v.name.substr(0, v.name.find('\0'));
  for (const VerifyResult& v : r.verifies)
    if (has(v.name)) return "a verify's name";
  return "";
}

// The text form of a PostgreSQL boolean, which Result::boolean reads back.
const char* flag(bool b) { return b ? "t" : "f"; }

// The server's answers about the record's own content; any other failure (a lost connection,
// a full disk, a lock, a conflict between transactions) may pass.
bool refusesTheRecord(const std::string& state) {
  static constexpr const char* kClasses[] = {"22", "23"};  // data exception, integrity
  // The first two characters of an SQLSTATE are its class: "23502", a missing value, refuses the
  // record, while "40001", a serialization failure, does not. An empty state matches neither class
  // and counts as passing trouble.
  for (const char* c : kClasses)
    if (state.rfind(c, 0) == 0) return true;
  return false;
}

// `state`: the SQLSTATE of the statement that failed.
bool insert(PGconn* c, const Record& r, std::string& state) {
  // Keeps the SQLSTATE of the failed statement itself, before inTransaction goes on to its
  // ROLLBACK and the result is gone.
  const auto done = [&state](const Result& step) {
    if (!ok(step)) state = step.state();
    return ok(step);
  };
  // Built once, as the columns do not change while the program runs. Three columns would give "$1,
  // $2, $3".
  static const std::string sql = [] {
    std::string places;
    for (size_t i = 1; i <= recordColumns().size(); ++i)
      places += (i > 1 ? ", $" : "$") + std::to_string(i);
    return "INSERT INTO records (" + columnList() + ") VALUES (" + places +
           ") ON CONFLICT (uuid) DO NOTHING";
  }();
  std::vector<std::string> params;
  // The values must follow the order of recordColumns, as the placeholders are matched to them by
  // position alone.
  for (const Field* f : recordColumns()) params.push_back(columnText(*f, r));
  const Result head = run(c, sql, params);
  if (!done(head)) return false;
  if (head.changed() != "1") return true;  // here already: its details are too
  // seq is the place in the vector; the reads order by it, so inputs come back in the order they
  // were given.
  for (size_t i = 0; i < r.inputs.size(); ++i)
    if (!done(run(c, "INSERT INTO record_inputs (uuid, seq, name, value) VALUES ($1, $2, $3, $4)",
                  {r.uuid, std::to_string(i), r.inputs[i].name, r.inputs[i].value})))
      return false;
  for (size_t i = 0; i < r.values.size(); ++i)
    if (!done(run(
            c,
            "INSERT INTO record_values (uuid, seq, name, before, after) VALUES ($1, $2, $3, "
            "$4, $5)",
            {r.uuid, std::to_string(i), r.values[i].name, r.values[i].before, r.values[i].after})))
      return false;
  for (size_t i = 0; i < r.verifies.size(); ++i)
    if (!done(run(c,
                  "INSERT INTO record_verifies (uuid, seq, name, passed) VALUES ($1, $2, $3, $4)",
                  {r.uuid, std::to_string(i), r.verifies[i].name, flag(r.verifies[i].passed)})))
      return false;
  return true;
}

// A reference's columns after (uuid, seq), each as the text the server takes.
std::vector<std::string> referenceTexts(const Reference& r) {
  std::vector<std::string> out;
  // A field's member is a pointer to either a text or a double of Reference. get_if yields a
  // pointer to that member pointer, hence the two stars; numbers go through numberText.
  // referenceFrom walks the same list, so both sides agree on the order of columns.
  for (const ReferenceField& f : referenceFields()) {
    if (auto* text = std::get_if<std::string Reference::*>(&f.member))
      out.push_back(r.**text);
    else
      out.push_back(numberText(r.*std::get<double Reference::*>(f.member)));
  }
  return out;
}

Reference referenceFrom(const Result& d, int row, int firstCol) {
  Reference r;
  // Callers pass 1 for firstCol when column 0 holds the run's UUID.
  int col = firstCol;
  for (const ReferenceField& f : referenceFields()) {
    if (auto* text = std::get_if<std::string Reference::*>(&f.member))
      r.** text = d.text(row, col);
    else
      r.*std::get<double Reference::*>(f.member) = std::strtod(d.text(row, col).c_str(), nullptr);
    ++col;
  }
  return r;
}

std::string zeroByteIn(const PackRun& r) {
  auto has = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  for (const PackRunField* f : packRunColumns())
    if (isText(*f) && has(columnText(*f, r))) return f->name;
  for (const Measurement& m : r.measurements)
    if (has(m.name) || has(m.unit)) return "measurement " + m.name.substr(0, m.name.find('\0'));
  // Looks at the texts as they would be sent, so a text field added to referenceFields is checked
  // here without a change.
  for (const Reference& ref : r.references)
    for (const std::string& t : referenceTexts(ref))
      if (has(t)) return ref.quantity.substr(0, ref.quantity.find('\0')) + " reference";
  for (const std::string& op : r.operations)
    if (has(op)) return "an operation's UUID";
  return "";
}

// An absent limit is stored as NULL, which keeps it apart from a limit of 0.
std::optional<std::string> numberOrNull(const std::optional<double>& v) {
  return v ? std::optional<std::string>(numberText(*v)) : std::nullopt;
}

// Works as insert does for records: the first failed statement sets state and returns false, and
// the transaction around it takes back what was already written.
bool insertPackRun(PGconn* c, const PackRun& r, std::string& state) {
  const auto done = [&state](const Result& step) {
    if (!ok(step)) state = step.state();
    return ok(step);
  };
  static const std::string sql = [] {
    std::string places;
    for (size_t i = 1; i <= packRunColumns().size(); ++i)
      places += (i > 1 ? ", $" : "$") + std::to_string(i);
    return "INSERT INTO pack_runs (" + packRunColumnList() + ") VALUES (" + places +
           ") ON CONFLICT (uuid) DO NOTHING";
  }();
  std::vector<std::string> params;
  for (const PackRunField* f : packRunColumns()) params.push_back(columnText(*f, r));
  const Result head = run(c, sql, params);
  if (!done(head)) return false;
  if (head.changed() != "1") return true;  // here already: its details are too
  for (size_t i = 0; i < r.measurements.size(); ++i) {
    const Measurement& m = r.measurements[i];
    if (!done(runNullable(c,
                          "INSERT INTO pack_run_measurements (uuid, seq, name, value, unit, low, "
                          "high, passed) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                          {r.uuid, std::to_string(i), m.name, numberText(m.value), m.unit,
                           numberOrNull(m.low), numberOrNull(m.high), flag(m.passed)})))
      return false;
  }
  static const std::string refSql = [] {
    std::string places = "$1, $2";
    // $1 and $2 are the run's uuid and seq, so the first reference field is $3.
    for (size_t i = 0; i < referenceFields().size(); ++i) places += ", $" + std::to_string(i + 3);
    return "INSERT INTO pack_run_references (uuid, seq, " + referenceColumnList() + ") VALUES (" +
           places + ")";
  }();
  for (size_t i = 0; i < r.references.size(); ++i) {
    std::vector<std::string> params = {r.uuid, std::to_string(i)};
    for (std::string& t : referenceTexts(r.references[i])) params.push_back(std::move(t));
    if (!done(run(c, refSql, params))) return false;
  }
  for (size_t i = 0; i < r.operations.size(); ++i)
    if (!done(run(c, "INSERT INTO pack_run_operations (uuid, seq, record) VALUES ($1, $2, $3)",
                  {r.uuid, std::to_string(i), r.operations[i]})))
      return false;
  return true;
}

bool selectPackRuns(PGconn* c, const PackRunFilter& f, std::vector<PackRun>& out) {
  const std::string heads = line_sql::forPostgres(packRunSelectSql(f));
  // This query is put inside each detail read and bound to the same values p as the heads, so both
  // select by one filter.
  const std::string uuids = line_sql::forPostgres(packRunUuidsSql(f));
  const std::vector<std::string> p = packRunFilterValues(f);
  const Result head = run(c, heads, p);
  if (!ok(head)) return false;
  // Holds positions and not pointers, because out moves its elements as it grows.
  std::map<std::string, size_t> at;
  for (int i = 0; i < head.rows(); ++i) {
    PackRun r;
    // The select's columns are read back by position, in the order of packRunColumns.
    int col = 0;
    for (const PackRunField* field : packRunColumns())
      setColumnText(*field, r, head.text(i, col++));
    at[r.uuid] = out.size();
    out.push_back(std::move(r));
  }
  // The details of every selected run in two reads, in the same snapshot.
  const auto details = [&](const std::string& columns, const char* table) {
    return run(c,
               "SELECT d.uuid, " + columns + " FROM " + table + " d JOIN (" + uuids +
                   ") s ON s.uuid = d.uuid ORDER BY d.uuid, d.seq",
               p);
  };
  const Result measurements =
      details("d.name, d.value, d.unit, d.low, d.high, d.passed", "pack_run_measurements");
  const Result references = details(referenceColumnList("d."), "pack_run_references");
  const Result operations = details("d.record", "pack_run_operations");
  if (!ok(measurements) || !ok(references) || !ok(operations)) return false;
  auto owner = [&](const Result& d, int row) -> PackRun* {
    const auto it = at.find(d.text(row, 0));
    return it == at.end() ? nullptr : &out[it->second];
  };
  // Column 0 is the run's UUID, so the measurement starts at 1. A limit that is NULL comes back as
  // absent, not as 0.
  for (int i = 0; i < measurements.rows(); ++i)
    if (PackRun* r = owner(measurements, i))
      r->measurements.push_back({measurements.text(i, 1),
                                 std::strtod(measurements.text(i, 2).c_str(), nullptr),
                                 measurements.text(i, 3), measurements.optionalNumber(i, 4),
                                 measurements.optionalNumber(i, 5), measurements.boolean(i, 6)});
  for (int i = 0; i < references.rows(); ++i)
    if (PackRun* r = owner(references, i)) r->references.push_back(referenceFrom(references, i, 1));
  for (int i = 0; i < operations.rows(); ++i)
    if (PackRun* r = owner(operations, i)) r->operations.push_back(operations.text(i, 1));
  return true;
}

// The records a filter selects, and the same as a set of UUIDs for their details.
std::string selected(const Filter& f) { return line_sql::forPostgres(line_sql::selectSql(f)); }
std::string selectedUuids(const Filter& f) {
  return line_sql::forPostgres(line_sql::selectUuidsSql(f));
}

// The details of the selected records, in order.
std::string detailsOf(const Filter& f, const char* columns, const char* table) {
  // "d.name, d.value" from record_inputs gives "SELECT d.uuid, d.name, d.value FROM record_inputs
  // d JOIN (...)". The uuid comes first because attachDetails finds the owner by column 0, and seq
  // restores the written order within each record.
  return std::string("SELECT d.uuid, ") + columns + " FROM " + table + " d JOIN (" +
         selectedUuids(f) + ") s ON s.uuid = d.uuid ORDER BY d.uuid, d.seq";
}

// The records of `head` (the columns of recordColumns) after those in `records`, and where each
// UUID stands among them.
std::map<std::string, size_t> appendHeads(const Result& head, std::vector<Record>& records) {
  std::map<std::string, size_t> at;
  for (int i = 0; i < head.rows(); ++i) {
    Record r;
    int col = 0;
    for (const Field* f : recordColumns()) setColumnText(*f, r, head.text(i, col++));
    at[r.uuid] = records.size();
    records.push_back(std::move(r));
  }
  return at;
}

// Each row of the three detail reads (the record's UUID first) onto its record in `records`,
// found through `at`; a row of no record there is left out.
void attachDetails(const Result& inputs, const Result& values, const Result& verifies,
                   const std::map<std::string, size_t>& at, std::vector<Record>& records) {
  auto owner = [&](const Result& d, int row) -> Record* {
    const auto it = at.find(d.text(row, 0));
    return it == at.end() ? nullptr : &records[it->second];
  };
  for (int i = 0; i < inputs.rows(); ++i)
    if (Record* r = owner(inputs, i)) r->inputs.push_back({inputs.text(i, 1), inputs.text(i, 2)});
  for (int i = 0; i < values.rows(); ++i)
    if (Record* r = owner(values, i))
      r->values.push_back({values.text(i, 1), values.text(i, 2), values.text(i, 3)});
  for (int i = 0; i < verifies.rows(); ++i)
    if (Record* r = owner(verifies, i))
      r->verifies.push_back({verifies.text(i, 1), verifies.boolean(i, 2)});
}

bool select(PGconn* c, const Filter& f, std::vector<Record>& out) {
  const std::vector<std::string> p = line_sql::filterValues(f);
  // The same values are bound to all four reads, as the detail queries repeat the filter inside
  // them.
  const Result head = run(c, selected(f), p);
  if (!ok(head)) return false;
  const std::map<std::string, size_t> at = appendHeads(head, out);
  // The details of every selected record in three reads, not three per record.
  const Result inputs = run(c, detailsOf(f, "d.name, d.value", "record_inputs"), p);
  const Result values = run(c, detailsOf(f, "d.name, d.before, d.after", "record_values"), p);
  const Result verifies = run(c, detailsOf(f, "d.name, d.passed", "record_verifies"), p);
  if (!ok(inputs) || !ok(values) || !ok(verifies)) return false;
  // One snapshot for all four reads: every detail belongs to a record read above.
  attachDetails(inputs, values, verifies, at, out);
  return true;
}

// Records read from the server at a time while streaming a query: few enough to hold, many
// enough that a round trip is not paid per record.
constexpr int kStreamBatch = 1000;

// The UUIDs as a PostgreSQL array literal, each quoted.
std::string uuidArray(const std::vector<Record>& batch) {
  // Two records a and b give {"a","b"}. A size above 1 means something already follows the brace,
  // so a comma is due. Quotes and backslashes are escaped, as either would otherwise change where
  // an element ends.
  std::string a = "{";
  for (const Record& r : batch) {
    a += a.size() > 1 ? ",\"" : "\"";
    for (char c : r.uuid) {
      if (c == '"' || c == '\\') a += '\\';
      a += c;
    }
    a += '"';
  }
  return a + "}";
}

// A batch of records from the cursor, with their details.
bool fetchBatch(PGconn* c, std::vector<Record>& batch) {
  // Needs the transaction in which kv_selected was declared, since the cursor ends with it. True
  // with an empty batch means that the cursor is used up.
  batch.clear();
  static const std::string fetch = "FETCH " + std::to_string(kStreamBatch) + " FROM kv_selected";
  const Result head = run(c, fetch);
  if (!ok(head)) return false;
  const std::map<std::string, size_t> at = appendHeads(head, batch);
  if (batch.empty()) return true;
  // The details are looked up by the UUIDs of this batch instead of by the filter, which would
  // read the details of the whole selection for every batch.
  const std::vector<std::string> uuids = {uuidArray(batch)};
  const auto details = [&](const char* columns, const char* table) {
    return run(c,
               std::string("SELECT d.uuid, ") + columns + " FROM " + table +
                   " d WHERE d.uuid = ANY($1::text[]) ORDER BY d.uuid, d.seq",
               uuids);
  };
  const Result inputs = details("d.name, d.value", "record_inputs");
  const Result values = details("d.name, d.before, d.after", "record_values");
  const Result verifies = details("d.name, d.passed", "record_verifies");
  if (!ok(inputs) || !ok(values) || !ok(verifies)) return false;
  attachDetails(inputs, values, verifies, at, batch);
  return true;
}

}  // namespace

std::string PgStore::withoutPassword(const std::string& uri) { return hidePassword(uri).shown; }

namespace {
// Read-only sessions, also after a lost connection is made again: a reader cannot write. A
// reader groups a day's records at once, which the default work memory would spill to disk.
constexpr const char* kReadOnlyOption = "-c default_transaction_read_only=on -c work_mem=64MB";
}  // namespace

std::unique_ptr<PgStore> PgStore::connect(const std::string& uri, bool readOnly,
                                          std::string& error) {
  const Hidden hidden = hidePassword(uri);
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &parseError);
  if (!options) {
    // libpq's message can quote parts of the text it was given, so it is scrubbed as well as the
    // shown URI.
    error = "the record database " + hidden.shown +
            " is not a connection URI: " + scrub(trimmed(parseError), hidden.password);
    PQfreemem(parseError);
    return nullptr;
  }
  std::vector<const char*> keys, values;
  // The default goes in first, and libpq lets a later entry for the same keyword win, so a
  // connect_timeout in the URI overrides it. If the environment sets one, no default is added.
  if (!std::getenv("PGCONNECT_TIMEOUT")) {
    keys.push_back("connect_timeout");
    values.push_back(kDefaultConnectSeconds);
  }
  std::string serverOptions = readOnly ? kReadOnlyOption : "";
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (!o->val || std::string(o->keyword) == "password") continue;
    if (readOnly && std::string(o->keyword) == "options") {
      // The server applies these from left to right, so ours come last and win over a setting of
      // the same name in the URI.
      serverOptions = std::string(o->val) + " " + kReadOnlyOption;
      continue;
    }
    keys.push_back(o->keyword);
    values.push_back(o->val);
  }
  if (!serverOptions.empty()) {
    keys.push_back("options");
    // Points into serverOptions, which must not change from here until the connection is made.
    values.push_back(serverOptions.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  // The values still pointed into these options, so they can be freed only once the connection
  // attempt is over.
  PQconninfoFree(options);
  if (!conn) {
    error = "the record database " + hidden.shown + ": out of memory";
    return nullptr;
  }
  // A failed attempt also leaves a connection object that must be finished. The store takes it
  // over before the status is looked at, so the early return closes it too.
  std::unique_ptr<PgStore> store(new PgStore(conn, hidden.shown));
  if (PQstatus(conn) != CONNECTION_OK) {
    error = store->why("cannot connect: " + lastError(conn));
    return nullptr;
  }
  return store;
}

std::unique_ptr<PgStore> PgStore::open(const std::string& uri, std::string& error) {
  auto store = connect(uri, false, error);
  std::string why;
  if (store && !migrate(store->conn_, why)) {
    error = store->why(why);
    return nullptr;
  }
  return store;
}

std::unique_ptr<PgStore> PgStore::openReadOnly(const std::string& uri, std::string& error) {
  auto store = connect(uri, true, error);
  if (!store) return nullptr;
  // A reader cannot migrate, so a schema version that does not suit it is an error here.
  // readVersion gives 0 when it cannot read the table, and that goes through the same check.
  if (const std::string why = schema::readerMismatch("record database", readVersion(store->conn_));
      !why.empty()) {
    error = store->why(why);
    return nullptr;
  }
  return store;
}

PgStore::~PgStore() { PQfinish(conn_); }

std::string PgStore::why(const std::string& what) const {
  return "the record database " + shown_ + ": " + what;
}

// Runs work until it succeeds, at most twice. False with the connection still up is a real failure
// and is not tried again; false with the connection gone leads to one more round on a new
// connection. A connection lost during COMMIT leaves open whether the write was stored, so work
// has to bear being repeated.
template <class Work>
bool PgStore::connected(std::string& error, Work work) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The status is what libpq last noticed: a server that went away still looks connected until a
    // statement fails. This finds a loss from an earlier call; the check after work finds one
    // during this call.
    if (PQstatus(conn_) != CONNECTION_OK) {
      PQreset(conn_);
      if (PQstatus(conn_) != CONNECTION_OK) {
        error = why("cannot connect: " + lastError(conn_));
        return false;
      }
    }
    // A message left from the first round would stay, as inTransaction fills in only an empty
    // error.
    error.clear();
    if (work(error)) return true;
    if (PQstatus(conn_) == CONNECTION_OK) {
      error = why(error);
      return false;
    }
  }
  // Reached when both rounds lost the connection during the work.
  error = why(error.empty() ? "the connection was lost" : error);
  return false;
}

int PgStore::schemaVersion() {
  int version = 0;
  std::string error;
  connected(error, [&](std::string&) {
    version = readVersion(conn_);
    // Judges by the connection and not by the number, because 0 is also a version that can be
    // read. If no connection can be made, the caller gets 0.
    return PQstatus(conn_) == CONNECTION_OK;
  });
  return version;
}

int PgStore::currentSchemaVersion() { return versions(); }

std::string PgStore::write(const Record& r) {
  bool refused = false;
  return offer(r, refused);
}

// Returns an empty text when the record is stored or was there already. refused tells a caller who
// keeps unsent records whether the server turned down the content, which sending again would not
// change, or whether the trouble may pass.
std::string PgStore::offer(const Record& r, bool& refused) {
  refused = false;
  if (r.uuid.empty()) return "a record needs its UUID";
  if (const std::string field = zeroByteIn(r); !field.empty()) {
    refused = true;
    return "the record's " + field + " holds a zero byte, which PostgreSQL text cannot";
  }
  std::string error, state;
  const bool stored = connected(error, [&](std::string& e) {
    // A second round must not be judged by the SQLSTATE of the first.
    state.clear();
    return inTransaction(conn_, "BEGIN", e, [&] { return insert(conn_, r, state); });
  });
  // With the connection up, "22001", a text too long, sets refused; "40001" or a lost connection
  // leaves it false.
  refused = !stored && PQstatus(conn_) == CONNECTION_OK && refusesTheRecord(state);
  return error;
}

std::optional<std::vector<Record>> PgStore::query(const Filter& f, std::string& error) {
  std::vector<Record> out;
  // One snapshot for the records and their details.
  const bool done = connected(error, [&](std::string& e) {
    // A first round may have filled part of this before the connection was lost.
    out.clear();
    return inTransaction(conn_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", e,
                         [&] { return select(conn_, f, out); });
  });
  if (!done) return std::nullopt;
  return out;
}

bool PgStore::eachRecord(const Filter& f, const EachRecord& each, std::string& error) {
  // fetchBatch names this cursor in its own text, so the two names must stay the same.
  const std::string declare = "DECLARE kv_selected NO SCROLL CURSOR FOR " + selected(f);
  bool given = false;
  // One snapshot for the records and their details; a connection lost once records were given
  // is not made again, or they would be given twice.
  return connected(error, [&](std::string& e) {
    // In a second round the connection has just been made again, so connected sees it up and
    // returns this error without another try.
    if (given) {
      e = "the connection was lost while the records were read";
      return false;
    }
    return inTransaction(conn_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", e, [&] {
      if (!ok(run(conn_, declare, line_sql::filterValues(f)))) return false;
      std::vector<Record> batch;
      // The loop ends on an empty batch, not on a short one: 2500 records take fetches of 1000,
      // 1000, 500 and 0.
      do {
        if (!fetchBatch(conn_, batch)) return false;
        for (const Record& r : batch) {
          given = true;
          // A callback that returns false ends the reading early, and that counts as success: the
          // transaction commits, which closes the cursor, and eachRecord returns true.
          if (!each(r)) return true;
        }
      } while (!batch.empty());
      return true;
    });
  });
}

// Follows the same contract as offer. The run is stored together with its measurements, references
// and operations, or not at all.
std::string PgStore::offerPackRun(const PackRun& r, bool& refused) {
  refused = false;
  if (r.uuid.empty()) return "a pack run needs its UUID";
  if (const std::string field = zeroByteIn(r); !field.empty()) {
    refused = true;
    return "the pack run's " + field + " holds a zero byte, which PostgreSQL text cannot";
  }
  std::string error, state;
  const bool stored = connected(error, [&](std::string& e) {
    state.clear();
    return inTransaction(conn_, "BEGIN", e, [&] { return insertPackRun(conn_, r, state); });
  });
  refused = !stored && PQstatus(conn_) == CONNECTION_OK && refusesTheRecord(state);
  return error;
}

std::optional<std::vector<PackRun>> PgStore::packRuns(const PackRunFilter& f, std::string& error) {
  std::vector<PackRun> out;
  const bool done = connected(error, [&](std::string& e) {
    out.clear();
    return inTransaction(conn_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", e,
                         [&] { return selectPackRuns(conn_, f, out); });
  });
  if (!done) return std::nullopt;
  return out;
}

}  // namespace kv::records

namespace kv::records {

std::optional<std::vector<StationSummary>> PgStore::stations(const std::string& since,
                                                             const std::string& until,
                                                             std::string& error) {
  static const std::string sql = line_sql::forPostgres(line_sql::kStations);
  std::vector<StationSummary> out;
  const bool done = connected(error, [&](std::string& e) {
    out.clear();
    // A single statement sees one snapshot by itself, so there is no transaction around it, and
    // the error has to be fetched here because inTransaction is not there to do it.
    const Result r = run(conn_, sql, {since, until});
    if (!ok(r)) {
      e = lastError(conn_);
      return false;
    }
    for (int i = 0; i < r.rows(); ++i) {
      out.push_back(line_sql::stationRow([&](int c) { return r.text(i, c); },
                                         [&](int c) { return r.integer(i, c); }));
    }
    return true;
  });
  // No value means that the read failed; a period without any station gives an empty list.
  if (!done) return std::nullopt;
  line_sql::sortStations(out);
  return out;
}

std::optional<LineYield> PgStore::packRunYield(const std::string& since, const std::string& until,
                                               std::string& error) {
  static const std::string sql = line_sql::forPostgres(line_yield::kPackRunYield);
  LineYield out;
  const bool done = connected(error, [&](std::string& e) {
    // addRow is handed the same out for every row, so what a broken first round left must go
    // before the rows are read again.
    out = {};
    const Result r = run(conn_, sql, {since, until});
    if (!ok(r)) {
      e = lastError(conn_);
      return false;
    }
    for (int i = 0; i < r.rows(); ++i)
      line_yield::addRow([&](int c) { return r.text(i, c); },
                         [&](int c) { return r.integer(i, c); }, out);
    return true;
  });
  if (!done) return std::nullopt;
  line_yield::sortYield(out);
  return out;
}

namespace {

// Every row of one of the line's queries over [since, until), to `row(result, i)`; false at a
// read's error.
template <class Row>
bool eachInPeriod(PGconn* c, const char* sql, const std::string& since, const std::string& until,
                  Row row) {
  const Result r = run(c, line_sql::forPostgres(sql), {since, until});
  // Leaves the server's message on the connection for the caller: failures gets it through
  // inTransaction, and hourly asks lastError.
  if (!ok(r)) return false;
  for (int i = 0; i < r.rows(); ++i) row(r, i);
  return true;
}

}  // namespace

std::optional<FailureCounts> PgStore::failures(const std::string& since, const std::string& until,
                                               std::string& error) {
  FailureCounts out;
  const auto status = [](const Result& r, int i, int c) {
    return static_cast<int32_t>(r.integer(i, c));
  };
  const bool done = connected(error, [&](std::string& e) {
    out = {};
    // One snapshot for every count.
    return inTransaction(conn_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", e, [&] {
      // The reads are chained with &&, so the first that fails ends the chain and the transaction
      // is rolled back. The column numbers in each callback follow the order in which its query
      // selects them.
      return eachInPeriod(conn_, line_sql::kFailuresByOperation, since, until,
                          [&](const Result& r, int i) {
                            out.byOperation.push_back({r.text(i, 0), r.integer(i, 1)});
                          }) &&
             eachInPeriod(conn_, line_sql::kFailuresByReason, since, until,
                          [&](const Result& r, int i) {
                            out.byReason.push_back(
                                {r.text(i, 0), status(r, i, 1), r.text(i, 2), r.integer(i, 3)});
                          }) &&
             eachInPeriod(conn_, line_sql::kFailuresByStation, since, until,
                          [&](const Result& r, int i) {
                            out.byStation.push_back({r.text(i, 0), r.text(i, 1), status(r, i, 2),
                                                     r.text(i, 3), r.integer(i, 4)});
                          }) &&
             eachInPeriod(conn_, line_sql::kFailuresByHour, since, until,
                          [&](const Result& r, int i) {
                            out.byHour.push_back({r.text(i, 0), r.text(i, 1), r.integer(i, 2),
                                                  r.integer(i, 3), r.integer(i, 4)});
                          }) &&
             eachInPeriod(conn_, line_sql::kRunFailures, since, until, [&](const Result& r, int i) {
               out.runFailures.push_back(
                   {r.text(i, 0), r.text(i, 1), r.text(i, 2), r.integer(i, 3)});
             });
    });
  });
  if (!done) return std::nullopt;
  // Sorted once, after the counts are complete and the transaction is over.
  line_sql::sortFailures(out);
  return out;
}

std::optional<std::vector<HourCounts>> PgStore::hourly(const std::string& since,
                                                       const std::string& until,
                                                       std::string& error) {
  std::vector<HourCounts> out;
  const bool done = connected(error, [&](std::string& e) {
    out.clear();
    // One statement, so it needs no transaction, but it has to set the error itself.
    if (eachInPeriod(conn_, line_sql::kHourly, since, until, [&](const Result& r, int i) {
          out.push_back(line_sql::hourRow([&](int c) { return r.text(i, c); },
                                          [&](int c) { return r.integer(i, c); }));
        }))
      return true;
    e = lastError(conn_);
    return false;
  });
  if (!done) return std::nullopt;
  line_sql::sortHours(out);
  return out;
}

}  // namespace kv::records
