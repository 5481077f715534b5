// The dashboard as a user's browser shows it: kvvalmo serve over a host folder that real host
// runs on the simulator filled, read in a headless chromium through WebDriver. What each page
// must show is counted from the store's records here, never typed in.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <ctime>

#include "dashboard/testing/dashboard_server.h"
#include "dashboard/testing/host_folder.h"
#include "dashboard/testing/http_client.h"
#include "dashboard/testing/line_counts.h"
#include "dashboard/testing/webdriver.h"

namespace kv::browser {
namespace {

using std::chrono::milliseconds;

// A serial a barcode could hold that is also markup, an entity and both quotes.
const std::string kMarkup = "<b id=\"inj\">PK-<i>7</i></b>&\"'";

using Lines = std::vector<std::string>;

// Joins script pieces in the order given, so that a run reads as setup first and pack steps after.
// The initializer list lets a caller write a bare braced list of lines beside the results of the
// helpers.
Lines cat(std::initializer_list<Lines> pieces) {
  Lines out;
  for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Goes at the head of a script, since each run is a new host process and the records it writes are
// counted under this station name.
Lines station(const std::string& name) {
  return {"ini write kvValmo.ini Records Station " + name, "operator ana"};
}

// The serial is quoted by scriptWord, so the blanks and quotes in kMarkup reach the host as one
// word.
std::string pack(const std::string& serial) { return "pack " + scriptWord(serial); }

// The chemistry plug-in with 0315 picked: each kUpdate then programs it into the gauge.
Lines chemistry(bool sealed) {
  // With `sealed` the simulated gauge starts out refusing updates, until a script line "sim fault
  // sealed 0" lifts it.
  return {std::string("device sim devtype=0550 fw=0110") + (sealed ? " sealed=1" : ""),
          "plugin chem", "show", "click cmdChemistry(1)", "chemistry select 0315"};
}
// Kept apart from chemistry() because a script repeats it: once for each pack, or twice for one
// pack when the first try is meant to fail.
const char* const kUpdate = "click cmdChemistry(2)";

// The calibration plug-in set for voltage and temperature against a 4000 mV, 25 degC meter.
Lines calibration() {
  // The voltage and temperature typed at the end, 4000 and 25, equal the simulator's truth values,
  // while the error line makes the gauge itself read differently. A script that needs a failing
  // calibration overwrites txtVoltage(0) afterwards.
  return {"device sim style=6",
          "sim truth voltage=4000 temp=25 current=0",
          "sim error voltage_gain=0.9975 temp_offset=-1.6",
          "plugin cal",
          "show",
          "check chkVoltageCal 1",
          "check chkTemp(0) 1",
          "type txtVoltage(0) 4000",
          "type txtActualTemp(0) 25"};
}
const char* const kCalibrate = "click btnCalibrate";

// Three stations that differ in every count; packs that pass, fail, and pass after a failure;
// one pack on two stations; two reasons of failure.
std::vector<HostRun> theLine() {
  // The number after each script is the exit status the host must end with. It is 3 as soon as one
  // operation failed, even if a later one passed: in the second run PK-1003 and PK-1004 fail, the
  // gauge is unsealed and PK-1003 passes, yet 3 is expected. The tests below rely on this data:
  // three stations, three records of kMarkup and at least two reasons of failure, so a change here
  // must keep those or change their assertions.
  return {
      {cat({station("line-1"),
            chemistry(false),
            {pack("PK-1001"), kUpdate, pack("PK-1002"), kUpdate}}),
       0},
      // A sealed gauge refuses the update; unsealed, PK-1003 passes on its second try.
      {cat({station("line-1"),
            chemistry(true),
            {pack("PK-1003"), kUpdate, pack("PK-1004"), kUpdate, "sim fault sealed 0",
             pack("PK-1003"), kUpdate}}),
       3},
      {cat({station("line-2"),
            chemistry(true),
            {pack(kMarkup), kUpdate, "sim fault sealed 0", kUpdate}}),
       3},
      // A typed voltage far below the pack's ends the calibration of PK-2002, the station's
      // last operation.
      {cat({station("line-2"),
            calibration(),
            {pack("PK-1001"), kCalibrate, pack("PK-2001"), kCalibrate, pack("PK-2003"), kCalibrate,
             "type txtVoltage(0) 1200", pack("PK-2002"), kCalibrate}}),
       3},
      {cat({station("line-3"),
            chemistry(false),
            {pack(kMarkup), kUpdate, pack("PK-3001"), kUpdate}}),
       0},
  };
}

// "21:45", the local minute of a stored UTC time, which any clock the page shows holds.
std::string localMinute(const std::string& storedUtc) {
  // Zeroed because strptime writes just the fields its format names and the rest are read by
  // timegm.
  std::tm utc{};
  // A time that does not parse is returned whole, so the caller's search on the page fails and its
  // message shows the odd value.
  if (!::strptime(storedUtc.c_str(), "%Y-%m-%dT%H:%M:%S", &utc)) return storedUtc;
  // timegm takes the fields as UTC; mktime would take them as local time and shift the result by
  // the zone's offset.
  const std::time_t t = ::timegm(&utc);
  std::tm local{};
  ::localtime_r(&t, &local);
  // "21:45" needs five characters and the closing null, so eight are enough.
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

// These two convert between the strings of the records and those of Qt's JSON. A value that is not
// a string, such as the null kStationRows gives for an absent cell, becomes "" in s() and so fails
// a comparison with a count.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QJsonValue& v) { return v.toString().toStdString(); }

// The rows of the line page as the browser shows them, by station.
const char* const kStationRows = R"(
  const rows = {};
  for (const r of document.querySelectorAll('#stations tr.station')) {
    const cell = c => { const td = r.querySelector('td.' + c); return td ? td.textContent.trim() : null; };
    rows[r.dataset.station] = {packs: cell('packs'), passed: cell('passed'), failed: cell('failed'),
      fpy: cell('fpy'), lastOperation: cell('last-operation'), lastTime: cell('last-time')};
  }
  return rows;)";

// Gives each test its own host folder filled by theLine(), a server over it and a browser.
// GoogleTest builds a new fixture object for each test, so records added by one test are not seen
// by another.
class DashboardInBrowser : public ::testing::Test {
 protected:
  // The order matters: the runs fill the folder, the server then reads it, and the browser comes
  // last. An ASSERT that fails here leaves the later members null and skips the test body, but
  // TearDown still runs.
  void SetUp() override {
    clearOfMidnight();
    std::string error;
    folder = HostFolder::copy(KV_STAGE_DIR, error);
    ASSERT_TRUE(folder) << error;
    // The runs go one after another into the same folder, so their records add up. An empty string
    // from run() means the host ended with the expected status.
    for (const auto& run : theLine()) ASSERT_EQ(folder->run(KV_HOST_BINARY, run), "");
    server = DashboardServer::start(KV_HOST_BINARY, folder->path(), folder->scratch(), error);
    ASSERT_TRUE(server) << error;
    browser = WebDriver::start({}, error);
    ASSERT_TRUE(browser) << error;
  }
  void TearDown() override {
    // The null checks cover a SetUp that stopped halfway. The browser is closed first, so that no
    // page is still polling when the server is told to stop.
    if (browser) {
      EXPECT_EQ(browser->close(), "");
    }
    if (server) {
      EXPECT_EQ(server->stop(), "");
    }
  }

  std::vector<records::Record> stored(const records::Filter& f = {}) {
    std::string error;
    auto all = folder->records(f, error);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one. After a failure the caller goes on with an empty list.
    EXPECT_TRUE(all) << error;
    return all ? *all : std::vector<records::Record>{};
  }
  // `path` without its leading slash; loaded once the document is complete.
  std::string open(const std::string& path) {
    if (std::string why = browser->navigate(server->url() + path); !why.empty()) return why;
    return loaded();
  }
  std::string loaded() {
    return browser->waitUntil("return document.readyState === 'complete';", milliseconds(10000));
  }
  QJsonValue js(const std::string& script, const QJsonArray& args = {}) {
    std::string error;
    auto v = browser->execute(script, error, args);
    // A script that fails marks the test as failed but does not end it; the caller gets a JSON
    // null, which reads as an empty object, an empty string or false.
    EXPECT_TRUE(v) << script << ": " << error;
    return v ? *v : QJsonValue();
  }
  // Looks for the element that kMarkup would create if a page put the serial in as HTML. The
  // script asks for its absence, so a script that fails yields false and counts as injected
  // instead of passing unnoticed.
  bool injected() { return !js("return document.getElementById('inj') === null;").toBool(); }

  // Members are destroyed in reverse order, so the folder outlives the server that reads it and
  // the browser that shows it.
  std::unique_ptr<HostFolder> folder;
  std::unique_ptr<DashboardServer> server;
  std::unique_ptr<WebDriver> browser;
};

TEST_F(DashboardInBrowser, TheLinePageShowsWhatTheRecordsHold) {
  const auto expected = countStations(stored());
  // Guards the loop below, which would check nothing if the records were empty.
  ASSERT_EQ(expected.size(), 3u);
  ASSERT_EQ(open(""), "");
  const QJsonObject rows = js(kStationRows).toObject();
  // Catches a row too many; the loop catches a station that is missing.
  EXPECT_EQ(rows.size(), qsizetype(expected.size())) << describe(rows);
  for (const auto& [name, c] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(rows.contains(q(name))) << describe(rows);
    const QJsonObject row = rows.value(q(name)).toObject();
    EXPECT_EQ(s(row["packs"]), std::to_string(c.packs));
    EXPECT_EQ(s(row["passed"]), std::to_string(c.passed));
    EXPECT_EQ(s(row["failed"]), std::to_string(c.failed));
    EXPECT_EQ(s(row["fpy"]), yieldText(c));
    // Operation and time are searched for within the cell, as the page may put more text around
    // them, while the counts must match exactly.
    EXPECT_NE(s(row["lastOperation"]).find(c.lastOperation), std::string::npos) << describe(row);
    EXPECT_NE(s(row["lastTime"]).find(localMinute(c.lastStarted)), std::string::npos)
        << c.lastStarted << " " << describe(row);
  }
  EXPECT_NE(s(js("return document.getElementById('updated').textContent.trim();")), "");
  EXPECT_FALSE(injected());
}

TEST_F(DashboardInBrowser, ANewRecordAppearsOnTheOpenPageWithoutAReload) {
  struct {
    const char* what;
    const char* station;
    HostRun run;
  } cases[] = {
      {"a new pack at a station",
       "line-3",
       {cat({station("line-3"), chemistry(false), {pack("PK-3002"), kUpdate}}), 0}},
      {"a new station",
       "line-4",
       {cat({station("line-4"), chemistry(true), {pack("PK-4001"), kUpdate}}), 3}},
  };
  ASSERT_EQ(open(""), "");
  // A variable on the window lives as long as the document. If the page were loaded again it would
  // be gone and the check at the end of each case would fail.
  js("window.kvMarker = 1;");
  // The cases build on each other: the second runs with the record of the first already in the
  // folder and on the same open page.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(folder->run(KV_HOST_BINARY, c.run), "");
    // Read after the run, so the new record is included. The counts go to the script as strings,
    // since it compares them with the text of the cells by ===, which is false between a number
    // and a string.
    const StationCounts want = countStations(stored())[c.station];
    // The page's own polling must bring it within 5 s.
    EXPECT_EQ(browser->waitUntil(
                  R"(
        const r = document.querySelector('#stations tr.station[data-station="' + arguments[0] + '"]');
        const cell = c => r && r.querySelector('td.' + c) ? r.querySelector('td.' + c).textContent.trim() : null;
        return cell('packs') === arguments[1] && cell('passed') === arguments[2] &&
               cell('failed') === arguments[3] && cell('fpy') === arguments[4];)",
                  milliseconds(5000),
                  {c.station, q(std::to_string(want.packs)), q(std::to_string(want.passed)),
                   q(std::to_string(want.failed)), q(yieldText(want))}),
              "");
    EXPECT_EQ(js("return window.kvMarker;"), QJsonValue(1)) << "the page was loaded again";
  }
}

TEST_F(DashboardInBrowser, ThePackPageShowsASerialWithMarkupAsText) {
  const size_t history = stored({.pack = kMarkup}).size();
  // Two on line-2, where the sealed gauge refuses the first update and the second passes, and one
  // on line-3.
  ASSERT_EQ(history, 3u);
  struct {
    const char* how;
    bool typed;
  } ways[] = {{"typed into the find-pack field", true}, {"its own address", false}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    if (way.typed) {
      ASSERT_EQ(open(""), "");
      std::string error;
      const auto field = browser->find("#find-pack input[name=serial]", error);
      ASSERT_TRUE(field) << error;
      // The three bytes are U+E007 in UTF-8, the code WebDriver assigns to Enter, so the form is
      // sent by the keyboard as a user would.
      ASSERT_EQ(browser->type(*field, kMarkup + "\xEE\x80\x87"), "");  // the key Enter
      // The line page is already complete when Enter is pressed, so waiting for readyState alone
      // could end before the new page has come; the pack-serial element tells the two apart.
      ASSERT_EQ(browser->waitUntil("return document.getElementById('pack-serial') !== null && "
                                   "document.readyState === 'complete';",
                                   milliseconds(10000)),
                "");
    } else {
      // The serial holds slashes in its closing tags. Encoded as %2F they stay within one path
      // segment.
      ASSERT_EQ(open("packs/" + percentEncode(kMarkup)), "");
    }
    // textContent gives the text after the browser has decoded entities, so it equals the serial
    // only if the page escaped it exactly once.
    EXPECT_EQ(
        s(js("const e = document.getElementById('pack-serial'); return e ? e.textContent : null;")),
        kMarkup);
    EXPECT_FALSE(injected());
    EXPECT_EQ(js("return document.querySelectorAll('#history tr.record').length;"),
              QJsonValue(qint64(history)));
    // The href property gives the absolute URL, which httpRequest needs; the attribute could be
    // relative.
    const std::string json =
        s(js("const a = document.getElementById('pack-json'); return a ? a.href : '';"));
    ASSERT_NE(json, "") << "no #pack-json link";
    std::string error;
    const auto answer = httpRequest("GET", json, "", milliseconds(10000), error);
    ASSERT_TRUE(answer) << error;
    EXPECT_EQ(answer->status, 200) << json;
    const auto type = answer->headers.find("content-type");
    EXPECT_TRUE(type != answer->headers.end() &&
                type->second.find("application/json") != std::string::npos)
        << "the pack's JSON comes without its content type";
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(answer->body));
    EXPECT_EQ(s(doc.object().value("pack")), kMarkup) << answer->body.substr(0, 300);
  }
}

TEST_F(DashboardInBrowser, EachFailureCountLeadsToItsRecords) {
  const auto all = stored();
  const auto expected = countFailures(all);
  ASSERT_GE(expected.size(), 2u);
  // A multiset, because two reasons may have the same count and both must then appear. The rows
  // are compared by count, whatever their order or wording.
  std::multiset<qint64> wantCounts;
  for (const auto& [reason, n] : expected) wantCounts.insert(n);

  ASSERT_EQ(open("failures"), "");
  // Elements come back as WebDriver references, which are JSON objects. A row without a link gives
  // null, which the isObject check below reports.
  const char* const kLinks =
      "return [...document.querySelectorAll('#by-reason tr.failure')].map(r => "
      "r.querySelector('a[href*=\"/records?\"]'));";
  const QJsonArray links = js(kLinks).toArray();
  ASSERT_EQ(links.size(), qsizetype(expected.size())) << describe(links);
  std::multiset<qint64> shown;
  for (qsizetype i = 0; i < links.size(); ++i) {
    SCOPED_TRACE("failure row " + std::to_string(i));
    // The click of the round before left this page, and references to its elements died with it.
    // So the page is opened again and the links are looked up anew; the first list serves for its
    // size alone.
    if (i > 0) {
      ASSERT_EQ(open("failures"), "");
    }
    const QJsonValue link = js(kLinks).toArray().at(i);
    ASSERT_TRUE(link.isObject()) << "the row has no link to /records?...";
    // The reference goes back to the browser as an argument, where the script receives the element
    // itself.
    const QString text = js("return arguments[0].textContent.trim();", {link}).toString();
    bool number = false;
    const qint64 count = text.toLongLong(&number);
    ASSERT_TRUE(number) << "the count's link reads \"" << text.toStdString() << "\"";
    shown.insert(count);
    ASSERT_EQ(browser->click(link), "");
    EXPECT_EQ(browser->waitUntil("return location.pathname === '/records' && "
                                 "document.readyState === 'complete';",
                                 milliseconds(10000)),
              "");
    std::string error;
    // If the URL cannot be read, the error text takes its place and appears in the failure
    // message.
    EXPECT_NE(browser->currentUrl(error).value_or(error).find("/records?"), std::string::npos);
    EXPECT_EQ(js("return document.querySelectorAll('#records tr.record').length;"),
              QJsonValue(count));
  }
  EXPECT_EQ(shown, wantCounts);
}

TEST_F(DashboardInBrowser, ThePagesLeaveTheConsoleClean) {
  ASSERT_EQ(open("failures"), "");
  // Taken from the page, so that the records page is visited through a filter the dashboard itself
  // produced.
  const std::string records =
      s(js("const a = document.querySelector('#by-reason tr.failure a[href*=\"/records?\"]');"
           "return a ? a.getAttribute('href') : '';"));
  ASSERT_NE(records, "");
  // In the last entry the comparison serves as the start index, 1 or 0: "/records?x" becomes
  // "records?x", as open() expects no leading slash. front() needs a string that is not empty,
  // which the assertion above ensures.
  struct {
    std::string path;
    bool polls;  // waits for the page's own polling to have run twice
  } pages[] = {{"", true},
               {"packs/" + percentEncode(kMarkup), false},
               {"failures", false},
               {records.substr(records.front() == '/'), false}};
  std::string error;
  ASSERT_TRUE(browser->consoleLog(error)) << error;  // what came before is not this test's
  for (const auto& page : pages) {
    SCOPED_TRACE("/" + page.path);
    ASSERT_EQ(open(page.path), "");
    // Counts the requests made by script since this page was loaded. Waiting for two lets errors
    // from the polling itself reach the log before it is read.
    if (page.polls) {
      EXPECT_EQ(browser->waitUntil("return performance.getEntriesByType('resource').filter("
                                   "e => e.initiatorType === 'fetch' || "
                                   "e.initiatorType === 'xmlhttprequest').length >= 2;",
                                   milliseconds(10000)),
                "");
    }
    const auto log = browser->consoleLog(error);
    ASSERT_TRUE(log) << error;
    // A content policy violation fails the test at whatever level it is logged; other messages
    // fail it at SEVERE.
    for (const auto& e : *log)
      EXPECT_TRUE(e.level != "SEVERE" &&
                  e.message.find("Content Security Policy") == std::string::npos)
          << e.level << " " << e.source << ": " << e.message;
  }
}

}  // namespace
}  // namespace kv::browser
