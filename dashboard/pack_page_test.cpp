// The pack page over a real SQLite store: the verdict it leads with and where it comes from,
// the references with their source and instrument, constants an operation left alone folded
// away, numbers at the digits of their type, every attempt with its operations, and markup
// anywhere staying text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <memory>

#include "dashboard/local_days.h"
#include "dashboard/pages.h"
#include "dashboard/router.h"
#include "gauge/f4.h"
#include "platform/fs/temp_dir.h"
#include "records/sqlite_store.h"
#include "records/testing/sample_record.h"

namespace kv::dashboard {
namespace {

using records::PackRun;
using records::Record;
using ::testing::HasSubstr;
using ::testing::Not;

// The bytes are UTF-8 for a right arrow with a space on each side, the text the page puts between
// a constant's value before and after.
const std::string kArrow = " \xE2\x86\x92 ";

// A store that keeps records but no pack runs, as the base store is.
class RunlessStore : public records::RecordStore {
 public:
  // Takes ownership of the inner store. Only `write` and `query` are passed on, so calls about
  // pack runs get the base class's own answer even though the SQLite store inside does keep runs.
  explicit RunlessStore(std::unique_ptr<records::RecordStore> inner) : inner_(std::move(inner)) {}
  std::string write(const Record& r) override { return inner_->write(r); }
  std::optional<std::vector<Record>> query(const records::Filter& f, std::string& error) override {
    return inner_->query(f, error);
  }

 private:
  std::unique_ptr<records::RecordStore> inner_;
};

// Tests write through `writer_` and read through a router that opens the same database file by
// itself, so what a page shows has gone through the file. The router is built on the first `get`;
// a test that changes `settings_` or `runsKept_` afterwards resets `router_` first.
class PackPage : public ::testing::Test {
 protected:
  // Throws instead of asserting, because gtest's fatal assertions cannot be used in a constructor.
  // `path_` is ready here since member initialisers run before this body.
  PackPage() {
    std::string error;
    writer_ = records::SqliteStore::open(path_, error);
    if (!writer_) throw std::runtime_error(error);
  }

  // A UTC time on one fixed day: `at(9, 5)` gives "2026-12-23T09:05:00.000Z". Hours and minutes
  // are padded to two digits, so the order of the texts is the order of the times. Nothing checks
  // the ranges; callers keep to 0-23 and 0-59.
  static std::string at(int hour, int minute = 0) {
    char text[48];
    std::snprintf(text, sizeof text, "2026-12-23T%02d:%02d:00.000Z", hour, minute);
    return text;
  }
  // Hands back the record as it was written, so a test can take its `uuid` and look up its row. A
  // failed write throws, which ends the test there and not at a later, puzzling mismatch.
  Record add(Record r) {
    const std::string error = writer_->write(r);
    if (!error.empty()) throw std::runtime_error(error);
    return r;
  }
  Record add(const std::string& pack, const std::string& started, const std::string& op) {
    return add(records::testing::sampleRecord(pack, started, op));
  }
  // Failure is told by a non-empty `error`.
  PackRun add(PackRun r) {
    std::string error;
    writer_->addPackRun(r, error);
    if (!error.empty()) throw std::runtime_error(error);
    return r;
  }
  // Every verdict other than "pass" also gets a fixed reason, the one the tester-fault case looks
  // for. `operations` holds the UUIDs of the records the run claims as its own.
  PackRun run(const std::string& pack, const std::string& started, const std::string& verdict,
              int attempt, std::vector<std::string> operations = {}) {
    PackRun r = records::testing::samplePackRun(pack, started, "PK-4S2P", std::move(operations));
    r.verdict = verdict;
    r.attempt = attempt;
    if (verdict != "pass") r.reason = "the voltage residual is 7.2 mV, more than 5 mV";
    return add(r);
  }
  // The stream is a temporary, so the file is flushed and closed by the end of the statement,
  // before any page can read it. Call it before the router is built, or reset the router
  // afterwards.
  void writeChemistryList(const std::string& text) {
    settings_.chemistryList = dir_.file("Chem.ini");
    std::ofstream(settings_.chemistryList) << text;
  }

  Response get(const std::string& target) {
    // Built once and kept until a test resets it. The store opener captures `this`, so it reads
    // `path_` and `runsKept_` when it is called, not when the router is made. The clock is fixed
    // at 1798000000, which is 04:26:40 UTC on the same day that `at` uses.
    if (!router_)
      router_ = std::make_unique<Router>(
          [this](std::string& error) -> std::unique_ptr<records::RecordStore> {
            auto store = records::SqliteStore::open(path_, error);
            // A failed open goes back as null with `error` filled in; only a store that did open
            // is wrapped to hide its runs.
            if (!store || runsKept_) return store;
            return std::make_unique<RunlessStore>(std::move(store));
          },
          access_, [] { return std::time_t{1798000000}; }, ServerNames{}, settings_);
    Request r;
    r.method = "GET";
    // The request looks like one from a browser on the same machine: a localhost `Host` whose port
    // agrees with `localPort`, and a loopback client.
    r.headers = {{"Host", "localhost:8470"}};
    r.localPort = 8470;
    r.client = "127.0.0.1";
    // Splits at the first question mark: "/packs/N-1?format=csv" becomes path "/packs/N-1" and
    // query "format=csv". Without one, `q` is npos, so `substr(0, q)` takes the whole target and
    // the query is empty.
    const size_t q = target.find('?');
    r.path = target.substr(0, q);
    r.query = q == std::string::npos ? "" : target.substr(q + 1);
    return router_->handle(r);
  }
  // The serial is percent-encoded because the tests use names with spaces and markup as serials. A
  // status other than 200 fails the test but does not stop it, and the body is returned either
  // way.
  std::string page(const std::string& serial) {
    const Response r = get("/packs/" + percentEncode(serial));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }

  // Order matters here: `path_` is initialised from `dir_`, and members are destroyed in reverse,
  // so the writer and the router let go of the database before the directory object goes.
  fs::TempDir dir_;
  std::string path_ = dir_.file("records.sqlite");
  PageSettings settings_;
  bool runsKept_ = true;
  Access access_{"", [] { return int64_t{0}; }};
  std::unique_ptr<Router> router_;
  std::unique_ptr<records::SqliteStore> writer_;
};

// From `marker` to the next `end`, both included; empty when the marker is not there.
std::string part(const std::string& body, const std::string& marker, const std::string& end) {
  const size_t from = body.find(marker);
  if (from == std::string::npos) return {};
  // Finds the first `end` after the marker and knows nothing of nesting, so an element that holds
  // another of its own kind would be cut at the inner closing tag.
  const size_t to = body.find(end, from);
  // The length counts `end` itself: a marker at 10 and a 7-character `end` at 30 give 27
  // characters. With no `end`, the rest of the body is returned.
  return body.substr(from, to == std::string::npos ? std::string::npos : to + end.size() - from);
}

// The UUID is matched as given, without escaping, so this finds rows only for UUIDs that HTML
// escaping leaves unchanged.
std::string rowOf(const std::string& body, const std::string& uuid) {
  return part(body, "<tr class=\"record\" data-uuid=\"" + uuid + "\"", "</tr>");
}

// Every text between `before` and the next `after`.
std::vector<std::string> between(const std::string& text, const std::string& before,
                                 const std::string& after) {
  std::vector<std::string> found;
  // `between("[1][2]", "[", "]")` gives "1" and "2". The search goes on from the start of `after`,
  // not past it, so that text may also open the next match. An opening with no `after` is dropped.
  // `before` must not be empty, or the search could stay in one place for ever.
  for (size_t from = text.find(before); from != std::string::npos; from = text.find(before, from)) {
    from += before.size();
    const size_t end = text.find(after, from);
    if (end == std::string::npos) break;
    found.push_back(text.substr(from, end - from));
    from = end;
  }
  return found;
}

// Each case uses its own name as the pack's serial, so all of them share one store without seeing
// each other's records.
TEST_F(PackPage, LeadsWithTheLatestRunsVerdictElseTheLatestOperationsOutcome) {
  struct Case {
    const char* name;
    std::vector<const char*> verdicts;  // its runs, oldest first; none: operations only
    bool lastOperationPassed;
    bool storeKeepsRuns;
    const char* from;
    std::vector<std::string> shown;
  } cases[] = {
      {"a pass after a fail",
       {"fail", "pass"},
       false,
       true,
       "runs",
       {"<h2>Passed</h2>", "<dd class=\"attempt\">2</dd>",
        "<dd class=\"product\">PK-4S2P, part number PN-PK-4S2P</dd>",
        "<dd class=\"station\">line-1</dd>", "<dd class=\"operator\">ana</dd>",
        "<dd class=\"time\">" + localDateTime(at(10)) + "</dd>",
        "From the pack procedure's latest run"}},
      {"a tester fault",
       {"pass", "tester-fault"},
       true,
       true,
       "runs",
       {"<h2>Tester fault</h2>",
        "<p class=\"reason\">the voltage residual is 7.2 mV, more than 5 mV</p>"}},
      {"a failed operation and no run",
       {},
       false,
       true,
       "operations",
       {"<h2>Last operation failed</h2>", "<p class=\"reason\">step mark lost</p>",
        "<dd class=\"operation\">cal-volt-temp</dd>", "<dd class=\"status\">5</dd>",
        "From the operations: no run of a product&#39;s procedure names this pack."}},
      {"a passed operation and no run",
       {},
       true,
       true,
       "operations",
       {"<h2>Last operation passed</h2>"}},
      {"a store that keeps no runs",
       {},
       true,
       false,
       "operations",
       {"its pack runs could not be read: this record store keeps no pack runs"}},
  };
  for (const Case& c : cases) {
    const std::string pack = c.name;
    add(pack, at(8), "chem-update");
    // This operation is at 11:00 while runs start at 9:00 and 10:00, so it is newer than any run.
    // In the first case it failed and the page must still say "Passed", which shows that a run
    // outranks a later operation.
    Record last = records::testing::sampleRecord(pack, at(11), "cal-volt-temp");
    last.success = c.lastOperationPassed;
    last.status = c.lastOperationPassed ? 0 : 5;
    last.message = c.lastOperationPassed ? "Calibrated" : "step mark lost";
    add(last);
    int attempt = 0;
    for (const char* v : c.verdicts) {
      ++attempt;
      run(pack, at(8 + attempt), v, attempt);
    }
    // The flag is read when the store is opened, and dropping the router makes the next request
    // start afresh with it.
    runsKept_ = c.storeKeepsRuns;
    router_.reset();
    const std::string body = page(pack);
    const std::string verdict = part(body, "<section id=\"verdict\"", "</section>");
    EXPECT_THAT(verdict, HasSubstr("data-from=\"" + std::string(c.from) + "\"")) << c.name;
    for (const std::string& s : c.shown) EXPECT_THAT(verdict, HasSubstr(s)) << c.name;
    // A missing verdict section fails here too: `find` then gives npos, which is less than
    // nothing.
    EXPECT_LT(body.find("id=\"verdict\""), body.find("id=\"history\"")) << "the verdict first";
  }

  // The last case hid the runs, so they have to be brought back before a pack that has a run and
  // no records can be found.
  runsKept_ = true;
  router_.reset();
  run("known only by its runs", at(9), "fail", 1);
  EXPECT_THAT(page("known only by its runs"), HasSubstr("<h2>Failed</h2>"));
  EXPECT_EQ(get("/api/packs/" + percentEncode("known only by its runs")).status, 404)
      << "the JSON is of records";
}

TEST_F(PackPage, ReferencesShowTheirSourceAndInstrument) {
  Record cal = records::testing::sampleRecord("R-1", at(9), "cal-volt-temp");
  // One reference is spread over several inputs: the base key holds the value, and the same key
  // with `_source`, `_meter` or `_read_at` holds where it came from. The temperature has no meter
  // or time, so its line ends after the source.
  cal.inputs = {{"actual_voltage_mv", "3800"},
                {"actual_voltage_mv_source", "meter"},
                {"actual_voltage_mv_meter", "Bench Works DM-5, S/N 7, firmware 2.1"},
                {"actual_voltage_mv_read_at", "2026-12-23T08:59:58.000Z"},
                {"actual_temperature_c", "25.0"},
                {"actual_temperature_c_source", "typed"}};
  add(cal);
  const std::string calRow = rowOf(page("R-1"), cal.uuid);
  // The expected time goes through `localDateTime` as well, so the test holds in whatever time
  // zone it runs.
  EXPECT_THAT(calRow, HasSubstr("<li>voltage 3800 mV, meter, Bench Works DM-5, S/N 7, firmware "
                                "2.1, read " +
                                localDateTime("2026-12-23T08:59:58.000Z") + "</li>"));
  EXPECT_THAT(calRow, HasSubstr("<li>temperature 25.0 degC, typed</li>"));
  // No run exists yet, so this section is drawn from the record's inputs. Once `withMeter` is
  // added below, the same section shows the run's references.
  const std::string fromRecords = part(page("R-1"), "<section id=\"references\"", "</section>");
  EXPECT_THAT(fromRecords, HasSubstr("<td class=\"instrument\">Bench Works DM-5, S/N 7, firmware "
                                     "2.1</td>"));
  EXPECT_THAT(fromRecords, HasSubstr("<td class=\"source\">typed</td>"));

  PackRun withMeter = records::testing::samplePackRun("R-1", at(10));
  withMeter.references = records::testing::everyFieldPackRun().references;
  add(withMeter);
  const std::string fromRun = part(page("R-1"), "<section id=\"references\"", "</section>");
  // Quotes and apostrophes in the instrument's text come out as entities, while the Greek letter
  // and the line break pass through unchanged. The temperature has no instrument, which shows as
  // an en dash.
  for (const std::string& cell : {
           std::string("<td class=\"quantity\">voltage</td><td class=\"value\">"
                       "4012.3333333333335 mV</td><td class=\"source\">meter</td>"
                       "<td class=\"instrument\">Bench &quot;Ω&quot; Instruments DM-7, rev&#39;2, "
                       "S/N SIM0001, firmware 1.0\n(beta)</td><td class=\"read-at\">" +
                       localDateTime("2026-12-23T21:01:02.345Z") + "</td>"),
           std::string("<td class=\"quantity\">temperature</td><td class=\"value\">24.6 degC</td>"
                       "<td class=\"source\">typed</td><td class=\"instrument\">\xE2\x80\x93</td>"),
           std::string("<td class=\"source\">option</td>"),
       })
    EXPECT_THAT(fromRun, HasSubstr(cell));
  EXPECT_THAT(fromRun, HasSubstr("The latest run's references."));
}

TEST_F(PackPage, ConstantsAStepLeftAloneAreFoldedAway) {
  Record cal = records::testing::sampleRecord("C-1", at(9), "cal-volt-temp");
  // Two of the six constants differ before and after (voltage scale and CC offset), so they stay
  // in the open list and the other four are folded under "4 unchanged". Both lists keep the order
  // of the record.
  cal.values = {{"voltage scale", "20451", "20502"},
                {"temperature offset", "-3", "-3"},
                {"CC gain", "0.9611999988555908", "0.9611999988555908"},
                {"CC delta", "1.5", "1.5"},
                {"CC offset", "-12", "-10"},
                {"board offset", "4", "4"}};
  add(cal);
  const std::string values = part(rowOf(page("C-1"), cal.uuid), "<td class=\"values\">", "</td>");
  EXPECT_THAT(values, HasSubstr("<ul><li>voltage scale: 20451" + kArrow +
                                "20502</li><li>CC offset: -12" + kArrow + "-10</li></ul>"));
  EXPECT_THAT(values, HasSubstr("<details class=\"unchanged\"><summary>4 unchanged</summary>"
                                "<ul><li>temperature offset: -3</li><li>CC gain: 0.9612</li>"
                                "<li>CC delta: 1.5</li><li>board offset: 4</li></ul></details>"));
  EXPECT_THAT(values, Not(HasSubstr("-3" + kArrow + "-3")));

  // A later step that names a constant without changing it. The whole cell is compared, so an
  // empty list ahead of the folded part would fail.
  Record same = records::testing::sampleRecord("C-1", at(10), "cal-volt-temp");
  same.values = {{"voltage scale", "20502", "20502"}};
  add(same);
  const std::string alone = part(rowOf(page("C-1"), same.uuid), "<td class=\"values\">", "</td>");
  EXPECT_EQ(alone,
            "<td class=\"values\"><details class=\"unchanged\"><summary>1 unchanged</summary>"
            "<ul><li>voltage scale: 20502</li></ul></details></td>");
  EXPECT_THAT(part(page("C-1"), "<tr class=\"constant\"><td class=\"name\">voltage scale", "</tr>"),
              HasSubstr("href=\"#op-" + cal.uuid + "\""))
      << "the step that moved it, not the latest that named it";
}

// The shortest decimal text that reads back to exactly the same value, as `to_chars` gives when no
// format is named. It writes no terminating zero, so the string is cut at `r.ptr`; 32 characters
// are enough for any double in this form.
std::string storedF4(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, gauge::F4ToDouble(b0, b1, b2, b3));
  return std::string(text, r.ptr);
}

TEST_F(PackPage, NumbersShowTheDigitsOfTheirType) {
  // The constant's name decides the treatment. CC gain and CC delta, in any letter case, are
  // shortened to the digits a gauge float holds, and a note after the number survives. Other names
  // keep their stored text, so "0315" keeps its zero. Text that is no finite decimal number, such
  // as "nan", "1e999" or "0x1p3", is also kept, with markup escaped.
  struct Case {
    std::string name, stored, shown;
  } cases[] = {
      {"CC gain", "0.9611999988555908", "0.9612"},
      {"CC delta", storedF4(0x89, 0x0C, 0x0C, 0xCD), "280.1"},
      {"cc GAIN", "0.9611999988555908", "0.9612"},  // the name as an older record spelt it
      {"CC gain", "-1.5", "-1.5"},
      {"CC gain", "0.9611999988555908 (not read back)", "0.9612 (not read back)"},
      {"CC gain", "0.96123456789", "0.96123457"},  // more digits than the gauge keeps
      {"voltage scale", "20451", "20451"},
      {"temperature offset", "-3", "-3"},
      {"CC offset", "1.000", "1.000"},  // an integer's text as it was stored
      {"Chem ID", "0315", "0315"},
      {"a value of no known type", "0.9611999988555908", "0.9611999988555908"},
      {"CC gain", "nan", "nan"},
      {"CC gain", "1e999", "1e999"},
      {"CC gain", "", ""},
      {"CC gain", "0x1p3", "0x1p3"},
      {"CC gain", "<b>0.5</b>", "&lt;b&gt;0.5&lt;/b&gt;"},
  };
  std::vector<std::string> uuids;
  for (const Case& c : cases) {
    // The index serves as the minute, giving each record its own time; the 16 cases stay well
    // below 60.
    Record r = records::testing::sampleRecord("N-1", at(9, static_cast<int>(uuids.size())),
                                              "cal-pack-current");
    // The word "before" differs from every stored value, so no case is folded away as unchanged
    // and each row has an arrow to look for.
    r.values = {{c.name, "before", c.stored}};
    uuids.push_back(add(r).uuid);
  }
  const std::string body = page("N-1");
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_THAT(rowOf(body, uuids[i]),
                HasSubstr("<li>" + cases[i].name + ": before" + kArrow + cases[i].shown + "</li>"))
        << cases[i].stored;

  // Tiny enough that a float cannot hold all its digits: still what the gauge stores.
  const std::string tiny = storedF4(0x01, 0x7F, 0xFF, 0xFF);
  Record r = records::testing::sampleRecord("N-2", at(9), "cal-pack-current");
  r.values = {{"CC gain", "before", tiny}};
  add(r);
  const auto shown = between(page("N-2"), "<li>CC gain: before" + kArrow, "</li>");
  // Fatal, because the lines below read `shown[0]`.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_LT(shown[0].size(), tiny.size());
  // The text may be shorter than the stored one only as long as it still encodes to the same gauge
  // bytes.
  EXPECT_EQ(gauge::encodeF4(std::stod(shown[0])), gauge::encodeF4(std::stod(tiny))) << shown[0];

  PackRun measured = records::testing::samplePackRun("N-1", at(12));
  // "CC Gain" is spelt with a capital here and still gets the gauge's digits. The residual is a
  // plain double, so 0.1 + 0.2 shows as 0.30000000000000004. With no lower limit, its limits read
  // "at most 5" and not a range.
  measured.measurements = {{"CC Gain", 0.9611999988555908, "", 0.8, 1.2, true},
                           {"voltage residual", 0.1 + 0.2, "mV", std::nullopt, 5, true}};
  add(measured);
  const std::string attempt = part(page("N-1"), "<table class=\"measurements\">", "</table>");
  EXPECT_THAT(attempt, HasSubstr("<td class=\"value\">0.9612</td><td class=\"limits\">0.8 to "
                                 "1.2</td>"));
  EXPECT_THAT(attempt, HasSubstr("<td class=\"value\">0.30000000000000004 mV</td>"
                                 "<td class=\"limits\">at most 5</td>"))
      << "a double keeps its digits";

  EXPECT_THAT(get("/api/packs/N-1").body, HasSubstr("\"after\": \"0.9611999988555908\""))
      << "the JSON keeps what was stored";
  EXPECT_THAT(get("/packs/N-1?format=csv").body, HasSubstr("0.9611999988555908"));
}

TEST_F(PackPage, EveryAttemptNewestFirstWithItsOperations) {
  constexpr int kAttempts = 6;
  std::vector<PackRun> runs;
  std::vector<std::vector<Record>> opsOf;
  // Attempt `a` starts at hour 8 + a, with its operations at minutes 0 and 10, so the six attempts
  // run from 9:00 to 14:00 without overlap. Odd attempts fail and even ones pass. The third also
  // names a UUID that no record has.
  for (int a = 1; a <= kAttempts; ++a) {
    std::vector<Record> ops = {add("M-1", at(8 + a, 0), "chem-update"),
                               add("M-1", at(8 + a, 10), "cal-volt-temp")};
    std::vector<std::string> uuids = {ops[0].uuid, ops[1].uuid};
    if (a == 3) uuids.push_back("00000000-0000-4000-8000-00000000dead");
    runs.push_back(run("M-1", at(8 + a), a % 2 ? "fail" : "pass", a, uuids));
    opsOf.push_back(ops);
  }
  // Neither of these is listed by a run: one comes before the first attempt, the other after the
  // last.
  const Record loose = add("M-1", at(8, 30), "dfi-write");
  const Record after = add("M-1", at(20), "cal-pack-current");
  const std::string body = page("M-1");

  std::vector<std::string> expectedOrder;
  for (int a = kAttempts; a >= 1; --a) expectedOrder.push_back("run-" + runs[a - 1].uuid);
  EXPECT_EQ(between(body, "<article class=\"run ", ">\n<h3>").size(), size_t{kAttempts});
  std::vector<std::string> ids;
  for (const auto& s : between(body, "<article class=\"run ", "\">")) ids.push_back(s);
  // Each piece still begins with the rest of the class attribute. Cutting four characters past the
  // start of `id="` leaves just "run-" and the UUID.
  for (auto& id : ids) id = id.substr(id.find("id=\"") + 4);
  EXPECT_EQ(ids, expectedOrder);

  for (int a = 1; a <= kAttempts; ++a) {
    const std::string article = part(body, "id=\"run-" + runs[a - 1].uuid + "\"", "</article>");
    EXPECT_THAT(article, HasSubstr("<h3>Attempt " + std::to_string(a) + ": " +
                                   (a % 2 ? "Failed" : "Passed") + "</h3>"));
    const auto links = between(article, "<a href=\"#op-", "\"");
    // The third attempt has two links like the others, since an operation without a record is
    // named in text and not linked.
    EXPECT_EQ(links, (std::vector<std::string>{opsOf[a - 1][0].uuid, opsOf[a - 1][1].uuid}));
    for (const auto& uuid : links) {
      // Checks the links both ways: the anchor that the attempt points to exists on the
      // operation's row, and that row points back to the attempt.
      EXPECT_THAT(body, HasSubstr("data-uuid=\"" + uuid + "\" id=\"op-" + uuid + "\""));
      EXPECT_THAT(rowOf(body, uuid),
                  HasSubstr("<td class=\"run\"><a href=\"#run-" + runs[a - 1].uuid + "\">attempt " +
                            std::to_string(a) + "</a></td>"));
    }
  }
  EXPECT_THAT(part(body, "id=\"run-" + runs[2].uuid + "\"", "</article>"),
              HasSubstr("00000000-0000-4000-8000-00000000dead: no record of this pack has "
                        "this UUID"));
  const std::string outside = part(body, "<section id=\"outside-runs\">", "</section>");
  // Newest first here as well: the operation at 20:00 comes before the one at 8:30.
  EXPECT_EQ(between(outside, "<a href=\"#op-", "\""),
            (std::vector<std::string>{after.uuid, loose.uuid}));
  EXPECT_THAT(rowOf(body, loose.uuid), HasSubstr("<td class=\"run\">\xE2\x80\x93</td>"));
  EXPECT_THAT(part(body, "<section id=\"verdict\"", "</section>"),
              HasSubstr("<dd class=\"attempt\">6</dd>"));
}

TEST_F(PackPage, ChemistryAsTheListNamesItOrSaysWhatIsMissing) {
  // The two cells cover both forms an entry can take: one in two parts, whose " : " is shown as a
  // single space, and one in a single part, shown as it stands.
  const std::string list =
      "[Chemistry]\nNumChemFiles=1\n[1_Chem]\nChemID=1210\nDescription=LiCoO2/graphite "
      "2200mAh\nNumKnownCells=2\n1=Norvane : NV-18650A\n2=PC22H\n";
  struct Case {
    const char* name;
    const char* listText;  // none: no list at hand
    const char* chemId;
    std::vector<std::string> shown;
  } cases[] = {
      {"listed",
       list.c_str(),
       "1210",
       {"<dd class=\"chem-id\">1210</dd>", "<dd class=\"description\">LiCoO2/graphite 2200mAh</dd>",
        "<dd class=\"cells\"><ul><li>Norvane NV-18650A</li><li>PC22H</li></ul></dd>",
        "checksum verified"}},
      {"not in the list",
       list.c_str(),
       "4402",
       {"<dd class=\"chem-id\">4402</dd>", "The chemistry list names no chemistry with this ID."}},
      {"no list",
       nullptr,
       "1210",
       {"<dd class=\"chem-id\">1210</dd>",
        "The records hold a chemistry&#39;s ID only, and no chemistry list is at hand"}},
  };
  for (const Case& c : cases) {
    // Clearing the settings keeps one case's list from reaching the next, which matters for the
    // case that has none. The router is dropped so that the next one is built with the new
    // settings.
    settings_ = {};
    if (c.listText) writeChemistryList(c.listText);
    router_.reset();
    Record chem = records::testing::sampleRecord(c.name, at(9), "chem-update");
    chem.inputs = {{"chem_id", c.chemId}};
    add(chem);
    const std::string shown = part(page(c.name), "<div id=\"chemistry\">", "</div>");
    for (const std::string& s : c.shown) EXPECT_THAT(shown, HasSubstr(s)) << c.name;
    // A description may appear only when there is a list and it names the ID, which is true of
    // 1210 alone.
    if (!c.listText || std::string(c.chemId) != "1210") {
      EXPECT_THAT(shown, Not(HasSubstr("class=\"description\""))) << c.name;
    }
  }
  add("never written", at(9), "cal-volt-temp");
  EXPECT_THAT(page("never written"),
              HasSubstr("No chemistry write that succeeded names this pack."));
}

TEST_F(PackPage, MarkupInRunsAndReferencesStaysText) {
  // Holds all five characters that HTML escaping must replace. It has no line break, so it also
  // fits on one line of the chemistry list.
  const std::string evil = "<img src=x onerror=alert(1)>\"'&";
  const std::string escaped = "&lt;img src=x onerror=alert(1)&gt;&quot;&#39;&amp;";
  Record cal = records::testing::sampleRecord(evil, at(9), "cal-volt-temp");
  cal.uuid = evil;
  cal.inputs = {{"actual_voltage_mv", evil},
                {"actual_voltage_mv_source", evil},
                {"actual_voltage_mv_meter", evil},
                {"actual_voltage_mv_read_at", evil}};
  // Equal values send the first entry to the folded list and different ones send the second to the
  // open list, so both ways of drawing a constant meet the markup.
  cal.values = {{"CC gain", evil, evil}, {"voltage scale", evil, "1"}};
  add(cal);
  // A chemistry write for this pack is needed for the chemistry section to have a description to
  // show.
  add(evil, at(8), "chem-update");
  // The first UUID is that of the record above and becomes a link; the second matches no record
  // and takes the path for missing operations.
  PackRun r = records::testing::samplePackRun(evil, at(10), evil, {evil, "missing " + evil});
  r.uuid = "run " + evil;
  r.partNumber = r.station = r.operatorName = r.rework = r.reason = r.verdict = evil;
  r.measurements = {{evil, 1, evil, std::nullopt, std::nullopt, false}};
  r.references = {
      {.quantity = evil, .value = 1, .unit = evil, .source = evil, .vendor = evil, .readAt = evil}};
  add(r);
  writeChemistryList("[Chemistry]\nNumChemFiles=1\n[1_Chem]\nChemID=1210\nDescription=" + evil +
                     "\nNumKnownCells=1\n1=" + evil + "\n");
  const std::string body = page(evil);
  EXPECT_THAT(body, Not(HasSubstr("<img")));
  // The raw run of quote, apostrophe and ampersand can come only from unescaped input, since the
  // escaped form never puts the three side by side.
  EXPECT_THAT(body, Not(HasSubstr("\"'&")));
  // Each text ties the escaped value to a different place: heading, cells, link target, element id
  // and list description. In the class name the value is not escaped but cut down to its letters
  // and digits, so it cannot end the attribute or add a second class.
  for (const std::string& s :
       {"<h2>" + escaped + "</h2>", "<p class=\"reason\">" + escaped + "</p>",
        "<dd class=\"rework\">" + escaped + "</dd>", "<td class=\"source\">" + escaped + "</td>",
        "<td class=\"instrument\">" + escaped + "</td>", "href=\"#op-" + escaped + "\"",
        "id=\"run-run " + escaped + "\"", "<dd class=\"description\">" + escaped + "</dd>",
        std::string("class=\"verdict verdict-imgsrcxonerroralert1\"")})
    EXPECT_THAT(body, HasSubstr(s)) << s;
}

}  // namespace
}  // namespace kv::dashboard
