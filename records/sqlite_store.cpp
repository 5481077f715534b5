/*
 * Keeps records and pack runs in one SQLite file, which serves as a store to search and as an
 * outbox to empty. Opening for writing brings the schema up to date; opening read-only refuses a
 * file of another version. A record or run goes in with its detail rows in one transaction, and a
 * UUID already there is left as it is, so a write can be repeated. Reads take the main rows first
 * and fill in the details by UUID. The column lists come from shared field tables, so inserting,
 * selecting and reading back must walk those tables in the same order.
 */
#include "records/sqlite_store.h"

#include "records/fields.h"
#include "records/line_sql.h"
#include "records/line_yield.h"
#include "records/pack_run.h"
#include "records/schema.h"

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <variant>

namespace kv::records {
namespace {

// The version this build works with is the number of migrations, so adding one raises it with no
// constant to change.
int versions() { return static_cast<int>(schema::migrations().size()); }
// Set on both kinds of opening; when it runs out, the call fails with SQLite's busy error.
constexpr int kBusyWaitMs = 5000;  // another process writing the same file

// One prepared statement; every value goes in bound, never formatted into the SQL.
class Statement {
 public:
  // A failed prepare is not reported here. It leaves a null statement, which ok() shows and step()
  // turns into SQLITE_ERROR, so callers that check the step need no check of their own after
  // construction.
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) s_ = nullptr;
  }
  // Finalizing also ends a query left half read, and with it the read transaction it held. A null
  // statement is allowed.
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return s_ != nullptr; }
  // Parameters count from 1, while the columns read below count from 0. SQLITE_TRANSIENT makes
  // SQLite copy the bytes at once, so a temporary string may be passed. An empty string is stored
  // as empty text, not NULL, and so satisfies a NOT NULL column.
  Statement& bind(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Statement& bind(int i, double v) {
    sqlite3_bind_double(s_, i, v);
    return *this;
  }
  // No value becomes NULL, which is how a measurement without a low or a high limit is stored.
  Statement& bind(int i, const std::optional<double>& v) {
    if (v) return bind(i, *v);
    sqlite3_bind_null(s_, i);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  // Ready to run again with new values.
  void reset() {
    // The reset has to come first: SQLite refuses new bindings on a statement that is still
    // running. A reset alone keeps the old values, hence the second call.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  std::string text(int col) const {
    // The pointer belongs to SQLite and lasts only until the next step or conversion, so the text
    // is copied out. The byte count is asked for after the text, when it is the length of the
    // UTF-8 form, and it keeps any zero byte inside the value. NULL reads as an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
  }
  int64_t integer(int col) const { return sqlite3_column_int64(s_, col); }
  double real(int col) const { return sqlite3_column_double(s_, col); }
  std::optional<double> optionalReal(int col) const {
    // The type is asked first because sqlite3_column_double() gives 0.0 for NULL, which would turn
    // a missing limit into a limit of zero.
    if (sqlite3_column_type(s_, col) == SQLITE_NULL) return std::nullopt;
    return real(col);
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// A null handle is what sqlite3_open_v2() leaves when it cannot allocate one. The message is that
// of the latest call on the connection, so take it before making another.
std::string lastError(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// Runs all the statements in `sql`, one after another, which is how a whole migration goes through
// in one call. It stops at the first that fails; undoing the earlier ones is up to the caller's
// transaction.
bool exec(sqlite3* db, const char* sql, std::string& error) {
  char* why = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &why) == SQLITE_OK) return true;
  error = why ? why : lastError(db);
  // The message was allocated by SQLite and must go back through its own free, which accepts null.
  sqlite3_free(why);
  return false;
}

// Runs `body` in one write transaction: all of it is stored, or none.
bool inTransaction(sqlite3* db, std::string& error, const std::function<bool()>& body) {
  // IMMEDIATE takes the write lock before the body reads anything. With a deferred BEGIN, another
  // process could write between the body's read and its first write, and the transaction would
  // then fail without waiting.
  if (!exec(db, "BEGIN IMMEDIATE", error)) return false;
  if (body() && exec(db, "COMMIT", error)) return true;
  // A body may return false without a message. The connection's error is fetched now, as the
  // ROLLBACK below would replace it, so a failed transaction always leaves `error` filled; write()
  // and others rely on that.
  if (error.empty()) error = lastError(db);
  // An error from the rollback goes into a string of its own, so that the caller sees the first
  // cause. After a failed COMMIT the rollback is needed too, or the transaction could stay open.
  std::string ignored;
  exec(db, "ROLLBACK", ignored);
  return false;
}

// Gives 0 for an empty version table and also when there is no such table, since the prepare then
// fails and step() returns no row. Migration so starts at the first entry, and a reader refuses
// the file.
int readVersion(sqlite3* db) {
  Statement s(db, "SELECT version FROM schema_version");
  return s.step() == SQLITE_ROW ? static_cast<int>(s.integer(0)) : 0;
}

bool migrate(sqlite3* db, std::string& error) {
  if (!exec(db, schema::kSqliteVersionTable, error)) return false;
  return inTransaction(db, error, [&] {
    // Read under the write lock: if two processes open an old file together, the second waits,
    // then finds the new version and runs nothing.
    const int from = readVersion(db);
    const int to = versions();
    // Leaving with false rolls back, so a file from a newer build is not changed by the attempt.
    if (error = schema::newerThanKnown("record file", from); !error.empty()) return false;
    // From version 4 to 7 this runs entries 4, 5 and 6. SQLite's schema changes are transactional,
    // so a failure at entry 6 takes back 4 and 5 as well.
    for (int v = from; v < to; ++v)
      if (!exec(db, schema::migrations()[v].sqlite, error)) return false;
    if (from == to) return true;
    // Deleting before inserting keeps the table at one row. The new number commits together with
    // the tables it describes, so a crash cannot leave one without the other.
    Statement clear(db, "DELETE FROM schema_version");
    Statement set(db, "INSERT INTO schema_version (version) VALUES (?1)");
    return clear.step() == SQLITE_DONE && set.bind(1, int64_t{to}).step() == SQLITE_DONE;
  });
}

// The columns in the field table's order, bound as ?1, ?2 ...
const std::string& insertSql() {
  // Built once, at the first call. Three columns would give the places ?1, ?2, ?3. OR IGNORE turns
  // a UUID that is already stored into an insert of no rows instead of an error.
  static const std::string sql = [] {
    std::string places;
    for (size_t i = 1; i <= recordColumns().size(); ++i)
      places += (i > 1 ? ", ?" : "?") + std::to_string(i);
    return "INSERT OR IGNORE INTO records (" + columnList() + ") VALUES (" + places + ")";
  }();
  return sql;
}

bool insertRecord(sqlite3* db, const Record& r, bool& inserted) {
  Statement s(db, insertSql().c_str());
  // Counts up over recordColumns(), the same walk that numbered the places in insertSql(); a
  // different order here would put values in the wrong columns.
  int at = 1;
  for (const Field* f : recordColumns()) {
    if (isText(*f))
      s.bind(at++, columnText(*f, r));
    else
      s.bind(at++, columnNumber(*f, r));
  }
  if (s.step() != SQLITE_DONE) return false;
  // An ignored duplicate also ends in SQLITE_DONE; only the change count, 0 instead of 1, tells it
  // apart.
  inserted = sqlite3_changes(db) == 1;
  return true;
}

// Stores a list as rows under one UUID. The position in the list becomes `seq`, from 0, so reading
// by `seq` restores the order. `bindRest` fills the places from ?3 on. An empty list succeeds with
// no rows; a failure leaves the earlier rows for the caller's transaction to undo.
template <class Item, class Bind>
bool insertEach(sqlite3* db, const char* sql, const std::string& uuid,
                const std::vector<Item>& items, Bind bindRest) {
  for (size_t i = 0; i < items.size(); ++i) {
    Statement s(db, sql);
    s.bind(1, uuid).bind(2, static_cast<int64_t>(i));
    bindRest(s, items[i]);
    if (s.step() != SQLITE_DONE) return false;
  }
  return true;
}

// Must run after insertRecord() and in the same transaction: the rows refer to the record by
// foreign key, and the chain stops at the first list that fails.
bool insertDetails(sqlite3* db, const Record& r) {
  return insertEach(db,
                    "INSERT INTO record_inputs (uuid, seq, name, value) VALUES (?1, ?2, ?3, ?4)",
                    r.uuid, r.inputs,
                    [](Statement& s, const Input& in) { s.bind(3, in.name).bind(4, in.value); }) &&
         insertEach(db,
                    "INSERT INTO record_values (uuid, seq, name, before, after) VALUES (?1, ?2, "
                    "?3, ?4, ?5)",
                    r.uuid, r.values,
                    [](Statement& s, const ValueChange& v) {
                      s.bind(3, v.name).bind(4, v.before).bind(5, v.after);
                    }) &&
         insertEach(db,
                    "INSERT INTO record_verifies (uuid, seq, name, passed) VALUES (?1, ?2, ?3, ?4)",
                    r.uuid, r.verifies, [](Statement& s, const VerifyResult& v) {
                      s.bind(3, v.name).bind(4, int64_t{v.passed});
                    });
}

// A row selected with columnList()'s columns.
Record recordFrom(const Statement& s) {
  Record r;
  // Columns are taken by position, not by name, so `col` must move on for each field whether it is
  // text or a number.
  int col = 0;
  for (const Field* f : recordColumns()) {
    if (isText(*f))
      setColumnText(*f, r, s.text(col++));
    else
      setColumnNumber(*f, r, s.integer(col++));
  }
  return r;
}

// Appends to the lists in `r`, so it expects a record fresh from recordFrom(), with its UUID set
// and its lists empty.
bool readDetails(sqlite3* db, Record& r) {
  Statement in(db, "SELECT name, value FROM record_inputs WHERE uuid = ?1 ORDER BY seq");
  for (in.bind(1, r.uuid); in.step() == SQLITE_ROW;) r.inputs.push_back({in.text(0), in.text(1)});
  Statement v(db, "SELECT name, before, after FROM record_values WHERE uuid = ?1 ORDER BY seq");
  for (v.bind(1, r.uuid); v.step() == SQLITE_ROW;)
    r.values.push_back({v.text(0), v.text(1), v.text(2)});
  Statement ok(db, "SELECT name, passed FROM record_verifies WHERE uuid = ?1 ORDER BY seq");
  for (ok.bind(1, r.uuid); ok.step() == SQLITE_ROW;)
    r.verifies.push_back({ok.text(0), ok.integer(1) != 0});
  return in.ok() && v.ok() && ok.ok();
}

std::optional<std::vector<Record>> readAll(sqlite3* db, Statement& s, std::string& error) {
  std::vector<Record> out;
  int rc = 0;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(recordFrom(s));
  // The loop ends at the end of the rows or at an error; only SQLITE_DONE means the list is
  // complete. A partial list is dropped and not returned.
  if (rc != SQLITE_DONE) {
    error = lastError(db);
    return std::nullopt;
  }
  for (Record& r : out)
    if (!readDetails(db, r)) {
      error = lastError(db);
      return std::nullopt;
    }
  return out;
}

const std::string& referenceInsertSql() {
  static const std::string sql = [] {
    // The first two places are the UUID and `seq`, which insertEach() binds, so field 0 gets ?3.
    // Two fields would give ?1, ?2, ?3, ?4.
    std::string places = "?1, ?2";
    for (size_t i = 0; i < referenceFields().size(); ++i) places += ", ?" + std::to_string(i + 3);
    return "INSERT INTO pack_run_references (uuid, seq, " + referenceColumnList() + ") VALUES (" +
           places + ")";
  }();
  return sql;
}

void bindReference(Statement& s, const Reference& r) {
  // Starts at 3 to match referenceInsertSql(). The visit picks the text or the floating-point
  // bind() from the type of the member the field points to.
  int at = 3;
  for (const ReferenceField& f : referenceFields())
    std::visit([&](auto member) { s.bind(at++, r.*member); }, f.member);
}

Reference referenceFrom(const Statement& s) {
  Reference r;
  int col = 0;
  for (const ReferenceField& f : referenceFields()) {
    // The variant tells how to read the column: a text member takes the text, otherwise the member
    // must be a double, or std::get would throw.
    if (auto* text = std::get_if<std::string Reference::*>(&f.member))
      r.** text = s.text(col);
    else
      r.*std::get<double Reference::*>(f.member) = s.real(col);
    ++col;
  }
  return r;
}

bool insertPackRun(sqlite3* db, const PackRun& r) {
  static const std::string sql = [] {
    std::string places;
    for (size_t i = 1; i <= packRunColumns().size(); ++i)
      places += (i > 1 ? ", ?" : "?") + std::to_string(i);
    return "INSERT OR IGNORE INTO pack_runs (" + packRunColumnList() + ") VALUES (" + places + ")";
  }();
  Statement s(db, sql.c_str());
  int at = 1;
  // Every column is bound through columnText(). For `attempt`, the INTEGER affinity of the column
  // makes SQLite store the text "2" as the number 2.
  for (const PackRunField* f : packRunColumns()) s.bind(at++, columnText(*f, r));
  if (s.step() != SQLITE_DONE) return false;
  // Row and details commit together, so an existing row needs nothing more. Going on would clash
  // with its details on (uuid, seq) and fail the whole transaction.
  if (sqlite3_changes(db) != 1) return true;  // here already: its details are too
  return insertEach(db,
                    "INSERT INTO pack_run_measurements (uuid, seq, name, value, unit, low, high, "
                    "passed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                    r.uuid, r.measurements,
                    [](Statement& s, const Measurement& m) {
                      // `low` and `high` are optional and go in as NULL when absent;
                      // readPackRunDetails() gets them back with optionalReal().
                      s.bind(3, m.name).bind(4, m.value).bind(5, m.unit).bind(6, m.low);
                      s.bind(7, m.high).bind(8, int64_t{m.passed});
                    }) &&
         insertEach(db, referenceInsertSql().c_str(), r.uuid, r.references, bindReference) &&
         insertEach(db, "INSERT INTO pack_run_operations (uuid, seq, record) VALUES (?1, ?2, ?3)",
                    r.uuid, r.operations,
                    [](Statement& s, const std::string& record) { s.bind(3, record); });
}

bool readPackRunDetails(sqlite3* db, PackRun& r) {
  Statement m(db,
              "SELECT name, value, unit, low, high, passed FROM pack_run_measurements WHERE uuid "
              "= ?1 ORDER BY seq");
  for (m.bind(1, r.uuid); m.step() == SQLITE_ROW;)
    r.measurements.push_back(
        {m.text(0), m.real(1), m.text(2), m.optionalReal(3), m.optionalReal(4), m.integer(5) != 0});
  // The select list comes from the same field table that referenceFrom() walks, so its columns
  // arrive in the order expected there.
  static const std::string refSql =
      "SELECT " + referenceColumnList() + " FROM pack_run_references WHERE uuid = ?1 ORDER BY seq";
  Statement refs(db, refSql.c_str());
  for (refs.bind(1, r.uuid); refs.step() == SQLITE_ROW;)
    r.references.push_back(referenceFrom(refs));
  Statement ops(db, "SELECT record FROM pack_run_operations WHERE uuid = ?1 ORDER BY seq");
  for (ops.bind(1, r.uuid); ops.step() == SQLITE_ROW;) r.operations.push_back(ops.text(0));
  return m.ok() && refs.ok() && ops.ok();
}

// Rows selected with packRunColumnList()'s columns, with their details.
std::optional<std::vector<PackRun>> readPackRuns(sqlite3* db, Statement& s, std::string& error) {
  std::vector<PackRun> out;
  int rc = 0;
  while ((rc = s.step()) == SQLITE_ROW) {
    PackRun r;
    int col = 0;
    // Text is read from every column, the counterpart of insertPackRun(): SQLite converts the
    // integer `attempt` back to text on the way out.
    for (const PackRunField* f : packRunColumns()) setColumnText(*f, r, s.text(col++));
    out.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) {
    error = lastError(db);
    return std::nullopt;
  }
  for (PackRun& r : out)
    if (!readPackRunDetails(db, r)) {
      error = lastError(db);
      return std::nullopt;
    }
  return out;
}

// The details of one record after another, on statements prepared once for all of them.
class DetailReader {
 public:
  // The statements are compiled once here; a failed prepare shows at the first read().
  explicit DetailReader(sqlite3* db)
      : inputs_(db, "SELECT name, value FROM record_inputs WHERE uuid = ?1 ORDER BY seq"),
        values_(db, "SELECT name, before, after FROM record_values WHERE uuid = ?1 ORDER BY seq"),
        verifies_(db, "SELECT name, passed FROM record_verifies WHERE uuid = ?1 ORDER BY seq") {}

  bool read(Record& r) {
    if (!inputs_.ok() || !values_.ok() || !verifies_.ok()) return false;
    // The last record's run has to be reset before a new UUID can be bound. On the first call this
    // does nothing harmful.
    for (auto* s : {&inputs_, &values_, &verifies_}) s->reset();
    for (inputs_.bind(1, r.uuid); inputs_.step() == SQLITE_ROW;)
      r.inputs.push_back({inputs_.text(0), inputs_.text(1)});
    for (values_.bind(1, r.uuid); values_.step() == SQLITE_ROW;)
      r.values.push_back({values_.text(0), values_.text(1), values_.text(2)});
    for (verifies_.bind(1, r.uuid); verifies_.step() == SQLITE_ROW;)
      r.verifies.push_back({verifies_.text(0), verifies_.integer(1) != 0});
    return true;
  }

 private:
  Statement inputs_, values_, verifies_;
};

// SQLite's memory statistics take one global lock on every allocation: stores on several
// threads (the dashboard's) would queue on it. Off before SQLite starts; a no-op after.
void startSqlite() {
  // A function-local static runs once even when several threads arrive together. The setting must
  // precede sqlite3_initialize(), after which sqlite3_config() is refused.
  static const bool started = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return sqlite3_initialize() == SQLITE_OK;
  }();
  (void)started;
}

}  // namespace

std::unique_ptr<SqliteStore> SqliteStore::open(const std::string& path, std::string& error) {
  startSqlite();
  std::error_code ec;
  const auto folder = std::filesystem::path(path).parent_path();
  // A bare file name has no parent folder and skips this. A folder that already exists is not an
  // error.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) {
    error = "cannot make the folder " + folder.string() + ": " + ec.message();
    return nullptr;
  }
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  // A failed open usually still hands back a handle, which carries the message and must be closed;
  // closing null does nothing.
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    error = "cannot open " + path + ": " + lastError(db);
    sqlite3_close(db);
    return nullptr;
  }
  // From here the store owns the handle, so each early return below closes it through the
  // destructor.
  std::unique_ptr<SqliteStore> store(new SqliteStore(db));
  sqlite3_busy_timeout(db, kBusyWaitMs);
  std::string why;
  // A commit is on disk before it returns: a record reported written survives a crash.
  if (!exec(db, "PRAGMA journal_mode = WAL", why) || !exec(db, "PRAGMA synchronous = FULL", why) ||
      !exec(db, "PRAGMA foreign_keys = ON", why) || !migrate(db, why)) {
    error = path + ": " + why;
    return nullptr;
  }
  // The -wal and -shm files stay at the last close: a reader on a read-only file system (the
  // dashboard as a service) cannot make them, and without them it cannot read a WAL file at all.
  int persist = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  return store;
}

std::unique_ptr<SqliteStore> SqliteStore::openReadOnly(const std::string& path,
                                                       std::string& error) {
  startSqlite();
  std::error_code ec;
  // Checked first so that a missing file gives a plain answer and not SQLite's general open error.
  // The opening below does not create one.
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = path + ": no records have been written there yet";
    return nullptr;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    error = "cannot open " + path + ": " + lastError(db);
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<SqliteStore> store(new SqliteStore(db));
  sqlite3_busy_timeout(db, kBusyWaitMs);
  // Nothing is migrated here, so the version must match exactly; a file with no version table
  // reads as 0 and is refused.
  if (const std::string why = schema::readerMismatch("record file", readVersion(db));
      !why.empty()) {
    error = path + ": " + why;
    return nullptr;
  }
  return store;
}

// sqlite3_close() refuses while statements are open. Those in this class are locals of its methods
// and are finalized before the method returns.
SqliteStore::~SqliteStore() { sqlite3_close(db_); }

int SqliteStore::schemaVersion() { return readVersion(db_); }
int SqliteStore::currentSchemaVersion() { return versions(); }

std::string SqliteStore::write(const Record& r) {
  if (r.uuid.empty()) return "a record needs its UUID";
  std::string error;
  // The result is not needed: inTransaction() fills `error` on every failure, and an empty string
  // tells the caller the record is stored.
  inTransaction(db_, error, [&] {
    bool inserted = false;
    // For a UUID already present the details are skipped and the write counts as done, so sending
    // a record twice leaves one copy.
    return insertRecord(db_, r, inserted) && (!inserted || insertDetails(db_, r));
  });
  return error;
}

std::optional<std::vector<Record>> SqliteStore::query(const Filter& f, std::string& error) {
  Statement s(db_, line_sql::selectSql(f).c_str());
  const auto values = line_sql::filterValues(f);
  // filterValues() must list its values in the order of the places in selectSql(): value 0 goes to
  // ?1.
  for (size_t i = 0; i < values.size(); ++i) s.bind(static_cast<int>(i + 1), values[i]);
  return readAll(db_, s, error);
}

// Hands over one record at a time and holds no list, for results too large to collect as query()
// does.
bool SqliteStore::eachRecord(const Filter& f, const EachRecord& each, std::string& error) {
  Statement s(db_, line_sql::selectSql(f).c_str());
  const auto values = line_sql::filterValues(f);
  for (size_t i = 0; i < values.size(); ++i) s.bind(static_cast<int>(i + 1), values[i]);
  // While the query is open its read transaction stays too: the details are of the same moment.
  DetailReader details(db_);
  int rc = 0;
  while ((rc = s.step()) == SQLITE_ROW) {
    Record r = recordFrom(s);
    // Leaving here keeps `rc` at SQLITE_ROW, which the check after the loop takes as a failure.
    if (!details.read(r)) break;
    // The callback returning false is a wanted stop, not an error; the statement's destructor ends
    // the read.
    if (!each(r)) return true;
  }
  if (rc != SQLITE_DONE) {
    error = lastError(db_);
    return false;
  }
  return true;
}

std::string SqliteStore::offerPackRun(const PackRun& r, bool& refused) {
  // This store never refuses a run: `refused` is false on every path, and a failure is told only
  // by the returned text.
  refused = false;
  if (r.uuid.empty()) return "a pack run needs its UUID";
  std::string error;
  inTransaction(db_, error, [&] { return insertPackRun(db_, r); });
  return error;
}

std::optional<std::vector<PackRun>> SqliteStore::packRuns(const PackRunFilter& f,
                                                          std::string& error) {
  Statement s(db_, packRunSelectSql(f).c_str());
  const auto values = packRunFilterValues(f);
  for (size_t i = 0; i < values.size(); ++i) s.bind(static_cast<int>(i + 1), values[i]);
  return readPackRuns(db_, s, error);
}

std::optional<std::vector<StationSummary>> SqliteStore::stations(const std::string& since,
                                                                 const std::string& until,
                                                                 std::string& error) {
  Statement s(db_, line_sql::kStations);
  s.bind(1, since).bind(2, until);
  std::vector<StationSummary> out;
  int rc = 0;
  while ((rc = s.step()) == SQLITE_ROW) {
    out.push_back(line_sql::stationRow([&](int c) { return s.text(c); },
                                       [&](int c) { return s.integer(c); }));
  }
  if (rc != SQLITE_DONE) {
    error = lastError(db_);
    return std::nullopt;
  }
  // The final order is set here, after the last row, and not left to the query.
  line_sql::sortStations(out);
  return out;
}

std::optional<LineYield> SqliteStore::packRunYield(const std::string& since,
                                                   const std::string& until, std::string& error) {
  Statement s(db_, line_yield::kPackRunYield.c_str());
  s.bind(1, since).bind(2, until);
  LineYield out;
  int rc = 0;
  // Rows are folded into one result as they come, so an error midway must discard `out` and not
  // return it.
  while ((rc = s.step()) == SQLITE_ROW)
    line_yield::addRow([&](int c) { return s.text(c); }, [&](int c) { return s.integer(c); }, out);
  if (rc != SQLITE_DONE) {
    error = lastError(db_);
    return std::nullopt;
  }
  line_yield::sortYield(out);
  return out;
}

namespace {

// Every row of one of the line's queries over [since, until), to `row`; false at a read's error.
template <class Row>
bool eachInPeriod(sqlite3* db, const char* sql, const std::string& since, const std::string& until,
                  Row row) {
  Statement s(db, sql);
  // Both bounds are compared as text, so they must be written in the same format as the stored
  // start times.
  s.bind(1, since).bind(2, until);
  int rc = 0;
  while ((rc = s.step()) == SQLITE_ROW) row(s);
  return rc == SQLITE_DONE;
}

// A deferred transaction reads one moment of the file and takes no write lock: a reader may.
bool inReadTransaction(sqlite3* db, std::string& error, const std::function<bool()>& body) {
  // The moment that is read is fixed by the first query, not by BEGIN; the later queries in the
  // body then see the same state.
  if (!exec(db, "BEGIN", error)) return false;
  if (body()) return exec(db, "COMMIT", error);
  error = lastError(db);
  std::string ignored;
  exec(db, "ROLLBACK", ignored);
  return false;
}

}  // namespace

std::optional<FailureCounts> SqliteStore::failures(const std::string& since,
                                                   const std::string& until, std::string& error) {
  FailureCounts out;
  const auto status = [](const Statement& s, int c) { return static_cast<int32_t>(s.integer(c)); };
  // One read transaction, so that every count is of the same moment.
  const bool read = inReadTransaction(db_, error, [&] {
    // The queries run in turn and the chain stops at the first that fails. Each callback reads
    // columns by position, so it has to change together with its query's select list.
    return eachInPeriod(db_, line_sql::kFailuresByOperation, since, until,
                        [&](const Statement& s) {
                          out.byOperation.push_back({s.text(0), s.integer(1)});
                        }) &&
           eachInPeriod(
               db_, line_sql::kFailuresByReason, since, until,
               [&](const Statement& s) {
                 out.byReason.push_back({s.text(0), status(s, 1), s.text(2), s.integer(3)});
               }) &&
           eachInPeriod(db_, line_sql::kFailuresByStation, since, until,
                        [&](const Statement& s) {
                          out.byStation.push_back(
                              {s.text(0), s.text(1), status(s, 2), s.text(3), s.integer(4)});
                        }) &&
           eachInPeriod(db_, line_sql::kFailuresByHour, since, until,
                        [&](const Statement& s) {
                          out.byHour.push_back(
                              {s.text(0), s.text(1), s.integer(2), s.integer(3), s.integer(4)});
                        }) &&
           eachInPeriod(db_, line_sql::kRunFailures, since, until, [&](const Statement& s) {
             out.runFailures.push_back({s.text(0), s.text(1), s.text(2), s.integer(3)});
           });
  });
  // Counts gathered before a failure are dropped, so a caller does not get some of the tables
  // without the rest.
  if (!read) return std::nullopt;
  line_sql::sortFailures(out);
  return out;
}

std::optional<std::vector<HourCounts>> SqliteStore::hourly(const std::string& since,
                                                           const std::string& until,
                                                           std::string& error) {
  std::vector<HourCounts> out;
  // One statement already sees one moment of the file, so no explicit transaction is needed here,
  // unlike in failures().
  if (!eachInPeriod(db_, line_sql::kHourly, since, until, [&](const Statement& s) {
        out.push_back(line_sql::hourRow([&](int c) { return s.text(c); },
                                        [&](int c) { return s.integer(c); }));
      })) {
    error = lastError(db_);
    return std::nullopt;
  }
  line_sql::sortHours(out);
  return out;
}

// Not one of the record schema's tables: only an outbox has it, and no reader of records
// looks at it.
constexpr const char* kSetAsideTable =
    "CREATE TABLE IF NOT EXISTS outbox_set_aside (uuid TEXT PRIMARY KEY, reason TEXT NOT NULL, "
    "set_aside TEXT NOT NULL)";
// The leading space matters, as this is joined straight after a table name. NOT IN would match no
// row if the inner list held a NULL; setAside() binds a string, so it stores none.
constexpr const char* kWaitingOnly =
    " WHERE uuid NOT IN (SELECT uuid FROM outbox_set_aside) ORDER BY rowid";

// Has to run before any statement that names the table, whose prepare would otherwise fail. It may
// create the table, so its callers need a store opened for writing.
bool SqliteStore::setAsideTable(std::string& error) { return exec(db_, kSetAsideTable, error); }

std::optional<std::vector<Record>> SqliteStore::oldest(size_t limit, std::string& error) {
  if (!setAsideTable(error)) return std::nullopt;
  // A new row's id is above every id in the table, so the row id keeps the order the rows came
  // in, whatever was removed.
  const std::string sql = "SELECT " + columnList() + " FROM records" + kWaitingOnly + " LIMIT ?1";
  Statement s(db_, sql.c_str());
  // A limit of 0 gives an empty list, not an error.
  s.bind(1, static_cast<int64_t>(limit));
  return readAll(db_, s, error);
}

// Works as oldest() does, but on its own table: the order holds among runs and says nothing of
// runs against records.
std::optional<std::vector<PackRun>> SqliteStore::oldestPackRuns(size_t limit, std::string& error) {
  if (!setAsideTable(error)) return std::nullopt;
  const std::string sql =
      "SELECT " + packRunColumnList() + " FROM pack_runs" + kWaitingOnly + " LIMIT ?1";
  Statement s(db_, sql.c_str());
  s.bind(1, static_cast<int64_t>(limit));
  return readPackRuns(db_, s, error);
}

std::string SqliteStore::removePackRun(const std::string& uuid) {
  std::string error;
  inTransaction(db_, error, [&] {
    // The detail rows go first: with foreign keys on, deleting the run while they still refer to
    // it would fail. A UUID that is not there deletes nothing and still succeeds.
    for (const char* sql : {"DELETE FROM pack_run_measurements WHERE uuid = ?1",
                            "DELETE FROM pack_run_references WHERE uuid = ?1",
                            "DELETE FROM pack_run_operations WHERE uuid = ?1",
                            "DELETE FROM pack_runs WHERE uuid = ?1"}) {
      Statement s(db_, sql);
      if (s.bind(1, uuid).step() != SQLITE_DONE) return false;
    }
    return true;
  });
  return error;
}

std::string SqliteStore::setAside(const std::string& uuid, const std::string& reason,
                                  const std::string& when) {
  std::string error;
  if (!setAsideTable(error)) return error;
  // The row itself stays in its table and only drops out of the waiting ones. The mark holds just
  // a UUID, so it serves records and runs alike. A second call for the same UUID keeps the first
  // reason and time.
  Statement s(db_,
              "INSERT OR IGNORE INTO outbox_set_aside (uuid, reason, set_aside) VALUES (?1, ?2, "
              "?3)");
  if (s.bind(1, uuid).bind(2, reason).bind(3, when).step() != SQLITE_DONE) return lastError(db_);
  return "";
}

std::optional<std::vector<SqliteStore::SetAside>> SqliteStore::setAsideRecords(std::string& error) {
  if (!setAsideTable(error)) return std::nullopt;
  const std::string sql = "SELECT " + columnList() +
                          " FROM records WHERE uuid IN (SELECT uuid FROM outbox_set_aside) "
                          "ORDER BY rowid";
  Statement s(db_, sql.c_str());
  auto records = readAll(db_, s, error);
  if (!records) return std::nullopt;
  std::vector<SetAside> out;
  for (Record& r : *records) {
    // The record list came from a separate query, so a mark that can no longer be found ends the
    // call with an error.
    Statement why(db_, "SELECT reason, set_aside FROM outbox_set_aside WHERE uuid = ?1");
    if (why.bind(1, r.uuid).step() != SQLITE_ROW) {
      error = lastError(db_);
      return std::nullopt;
    }
    out.push_back({std::move(r), why.text(0), why.text(1)});
  }
  return out;
}

std::optional<int64_t> SqliteStore::setAsideCount(std::string& error) {
  if (!setAsideTable(error)) return std::nullopt;
  // Counts stored rows that carry a mark, not the marks: remove() leaves outbox_set_aside alone,
  // so a mark can outlive its row. Three marks with one row removed give 2.
  Statement s(db_,
              "SELECT (SELECT count(*) FROM records WHERE uuid IN (SELECT uuid FROM "
              "outbox_set_aside)) + (SELECT count(*) FROM pack_runs WHERE uuid IN (SELECT uuid "
              "FROM outbox_set_aside))");
  if (s.step() != SQLITE_ROW) {
    error = lastError(db_);
    return std::nullopt;
  }
  return s.integer(0);
}

// Deletes children before the record for the same foreign-key reason as removePackRun(), and all
// in one transaction, so no record is left with part of its details.
std::string SqliteStore::remove(const std::string& uuid) {
  std::string error;
  inTransaction(db_, error, [&] {
    for (const char* sql :
         {"DELETE FROM record_inputs WHERE uuid = ?1", "DELETE FROM record_values WHERE uuid = ?1",
          "DELETE FROM record_verifies WHERE uuid = ?1", "DELETE FROM records WHERE uuid = ?1"}) {
      Statement s(db_, sql);
      if (s.bind(1, uuid).step() != SQLITE_DONE) return false;
    }
    return true;
  });
  return error;
}

std::optional<int64_t> SqliteStore::count(std::string& error) {
  if (!setAsideTable(error)) return std::nullopt;
  // The complement of setAsideCount(): with five records, one of them set aside, and two waiting
  // runs, this gives 6 and the other 1.
  Statement s(db_,
              "SELECT (SELECT count(*) FROM records WHERE uuid NOT IN (SELECT uuid FROM "
              "outbox_set_aside)) + (SELECT count(*) FROM pack_runs WHERE uuid NOT IN (SELECT "
              "uuid FROM outbox_set_aside))");
  if (s.step() != SQLITE_ROW) {
    error = lastError(db_);
    return std::nullopt;
  }
  return s.integer(0);
}

}  // namespace kv::records
