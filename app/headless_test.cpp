/*
 * Runs headless scripts against the simulator and checks what a station sees of them: the exit
 * status, the output, the JSON result, the bus log and the stored records. The fixture gives each
 * test its own copy of the sample host folder, and a small JSON reader parses the results instead
 * of searching their text. A second fixture fills the record store with known records and calls
 * the records command on it. Tests that change the current folder put it back themselves, because
 * it belongs to the whole process.
 */
#include "app/headless.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>
#include <variant>
#include <vector>

#include "app/records_command.h"
#include "app/testing/headless_run.h"
#include "platform/clock/clock.h"
#include "platform/clock/wall_time.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "records/testing/sample_record.h"
#include "station/bus_log.h"
#include "station/run_result.h"
#include "station/station_records.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;

// A headless run on a copy of the sample installation with the built libraries (never the
// staged settings, which other runs change), its output caught.
class Headless : public ::testing::Test {
 protected:
  // The host folder is made absolute here, so that a test's outcome does not hang on the current
  // folder; the tests about relative paths replace this value.
  void SetUp() override {
    testing::copySampleHost(dir.file("host"));
    options.hostFolder = stdfs::absolute(dir.file("host")).string();
    options.headless = true;
    options.script = dir.file("run.kvs");
  }
  // Writes the script to the file the options name, runs it and returns the exit status.
  // writeFileAtomic returns an error code, so false means it was written. Each call replaces out
  // and err, so check them before the next run.
  int run(const std::string& script) {
    EXPECT_FALSE(fs::writeFileAtomic(options.script, script));
    const auto r = testing::runCaught(options);
    out = r.out;
    err = r.err;
    return r.status;
  }

  fs::TempDir dir;
  Options options;
  std::string out, err;
};

// The fault must be in place before the host identifies the gauge: the first logged transfer then
// fails with 772. The script clears the fault itself, so the later bus read succeeds and the run
// ends with 0.
TEST_F(Headless, SimWordsReachTheGaugeBeforeTheHostsFirstTransfer) {
  options.simCommands = {"fault nack all", "truth voltage=3650"};
  ASSERT_EQ(run("sim log\nsim fault clear\nbus read 08 2\n"), 0) << out << err;
  EXPECT_EQ(out.rfind("LOG t=0 addr=AA cmd=00 write status=772 data=01 00\n", 0), 0u)
      << "the identification meets the mute gauge\n"
      << out;
  EXPECT_NE(out.find("BUS status=0 data="), std::string::npos) << out;
}

// The words are checked before the script starts, so the status is 2 for usage, not 1 for a failed
// line, and nothing reaches the output.
TEST_F(Headless, BadSimWordsAreTheCommandLinesFault) {
  options.simCommands = {"cca soon"};
  EXPECT_EQ(run("bus read 08 2\n"), 2) << out;
  EXPECT_EQ(err.rfind("kvvalmo: --sim \"cca soon\": usage: sim cca SECONDS", 0), 0u) << err;
  EXPECT_EQ(out, "");
}

// One node exists but is no adapter, the other does not exist. Both must fail when the session is
// opened, ahead of the script, with status 4 and a message that begins with the node's path.
TEST_F(Headless, AnAdapterThatCannotBeUsedIsADeviceErrorNotAScriptLine) {
  options.device.kind = DeviceChoice::Kind::I2c;
  for (const char* node : {"/dev/null", "/nonexistent/i2c-9"}) {
    SCOPED_TRACE(node);
    options.device.i2cPath = node;
    EXPECT_EQ(run("bus read 08 2\n"), 4) << "the adapter did not answer";
    EXPECT_EQ(err.rfind(std::string("kvvalmo: ") + node, 0), 0u) << err;
    EXPECT_NE(err.find("/sys/class/i2c-dev/"), std::string::npos) << "what to do\n" << err;
    EXPECT_EQ(out, "") << "no script line ran";
  }
}

TEST_F(Headless, TheUiLogIsStampedWithTheRealDateAndTime) {
  // Tuples compare from left to right, so with the year first and the second last, a smaller tuple
  // is an earlier time.
  auto fields = [](const DateTime& d) {
    return std::make_tuple(d.year, d.month, d.day, d.hour, d.minute, d.second);
  };
  // The run is bracketed by two readings of the wall clock. The stamp has whole seconds and may
  // equal either of them, hence the checks allow equality.
  const DateTime before = localDateTime();
  ASSERT_EQ(run("ini write kv550.ini UILogging Log 1\nplugin chem\nshow\n"), 0) << out;
  const DateTime after = localDateTime();
  auto log = fs::readFile(dir.file("host/kvValmo_uilog.log"));
  ASSERT_TRUE(log) << "the chemistry start-up logs its transfers";
  DateTime stamp;
  ASSERT_EQ(std::sscanf(log->c_str(), "%d-%d-%d %d:%d:%d  :  ", &stamp.year, &stamp.month,
                        &stamp.day, &stamp.hour, &stamp.minute, &stamp.second),
            6)
      << *log;
  EXPECT_LE(fields(before), fields(stamp)) << *log;
  EXPECT_LE(fields(stamp), fields(after)) << *log;
}

// ---- A small JSON reader: enough to read back what the station is given.

struct Json;
using JsonObject = std::map<std::string, Json>;
using JsonArray = std::vector<Json>;
// One JSON value of any kind. The accessors throw on a wrong kind, a missing name or an index out
// of range, so a result of the wrong shape fails the test instead of reading as a default.
struct Json {
  std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> v;
  const Json& operator[](const std::string& k) const { return std::get<JsonObject>(v).at(k); }
  const Json& operator[](size_t i) const { return std::get<JsonArray>(v).at(i); }
  const std::string& str() const { return std::get<std::string>(v); }
  double num() const { return std::get<double>(v); }
  size_t size() const { return std::get<JsonArray>(v).size(); }
  bool isNull() const { return std::holds_alternative<std::nullptr_t>(v); }
};

// A recursive descent parser over one shared cursor, i_. A method that succeeds leaves the cursor
// just past what it read; after a failure the position means nothing and the whole parse is given
// up. The text is held by reference and the cursor is not reset, so the text must outlive the
// reader and document() is for one call.
class JsonReader {
 public:
  explicit JsonReader(const std::string& t) : t_(t) {}
  // Nothing for text that is not exactly one JSON value.
  std::optional<Json> document() {
    auto v = value();
    blanks();
    // Text left after the value makes the document invalid, so two results written one after the
    // other into a file would be noticed.
    if (!v || i_ != t_.size()) return std::nullopt;
    return v;
  }

 private:
  void blanks() {
    while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
  }
  // Moves the cursor only on a match, which lets value() try one literal after another from the
  // same place. The caller has checked that the cursor is inside the text, as compare throws for a
  // start beyond the end.
  bool word(const char* w) {
    const std::string_view s(w);
    if (t_.compare(i_, s.size(), s) != 0) return false;
    i_ += s.size();
    return true;
  }
  // The first character decides the kind, and what is no object, array, string or literal is tried
  // as a number. An empty rest gives nothing.
  std::optional<Json> value() {
    blanks();
    if (i_ >= t_.size()) return std::nullopt;
    const char c = t_[i_];
    if (c == '{') return object();
    if (c == '[') return array();
    if (c == '"') {
      auto s = string();
      return s ? std::optional<Json>(Json{*s}) : std::nullopt;
    }
    if (word("null")) return Json{nullptr};
    if (word("true")) return Json{true};
    if (word("false")) return Json{false};
    size_t used = 0;
    try {
      // stod reports how many characters it used, and the cursor moves by that: for "12,3" it is
      // 2, which leaves the comma for the caller. Text that starts no number makes it throw, which
      // becomes an empty result.
      double d = std::stod(t_.substr(i_), &used);
      i_ += used;
      return Json{d};
    } catch (...) {
      return std::nullopt;
    }
  }
  // Entered with the cursor on the opening quote, which the loop's first step skips. A text that
  // ends before the closing quote falls out of the loop and gives nothing.
  std::optional<std::string> string() {
    std::string s;
    for (++i_; i_ < t_.size(); ++i_) {
      // The unsigned type matters for the control character check below: as a signed char a UTF-8
      // byte such as 0xC3 would be negative, count as less than 0x20 and be refused.
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return s;
      }
      if (c < 0x20) return std::nullopt;  // raw control characters are not JSON
      if (c != '\\') {
        s += static_cast<char>(c);
        continue;
      }
      if (++i_ >= t_.size()) return std::nullopt;
      switch (t_[i_]) {
        case '"':
          s += '"';
          break;
        case '\\':
          s += '\\';
          break;
        case '/':
          s += '/';
          break;
        case 'n':
          s += '\n';
          break;
        case 'r':
          s += '\r';
          break;
        case 't':
          s += '\t';
          break;
        case 'b':
          s += '\b';
          break;
        case 'f':
          s += '\f';
          break;
        case 'u': {
          if (i_ + 4 >= t_.size()) return std::nullopt;
          const unsigned u = std::stoul(t_.substr(i_ + 1, 4), nullptr, 16);
          if (u > 0x7F) return std::nullopt;  // the writer escapes only ASCII
          s += static_cast<char>(u);
          i_ += 4;
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }
  // The empty array is handled first, since value() would fail on the closing bracket. For the
  // same reason a trailing comma, as in [1,], is refused.
  std::optional<Json> array() {
    JsonArray a;
    ++i_;
    blanks();
    if (i_ < t_.size() && t_[i_] == ']') return ++i_, Json{a};
    for (;;) {
      auto v = value();
      if (!v) return std::nullopt;
      a.push_back(*v);
      blanks();
      if (i_ < t_.size() && t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < t_.size() && t_[i_] == ']') return ++i_, Json{a};
      return std::nullopt;
    }
  }
  // Built like array(), with a quoted name and a colon before each value. A trailing comma is
  // refused here because the next thing must be a quote.
  std::optional<Json> object() {
    JsonObject o;
    ++i_;
    blanks();
    if (i_ < t_.size() && t_[i_] == '}') return ++i_, Json{o};
    for (;;) {
      blanks();
      if (i_ >= t_.size() || t_[i_] != '"') return std::nullopt;
      auto k = string();
      blanks();
      // The order of the tests matters: the bounds check guards the access, and i_++ steps past
      // the colon in the same expression.
      if (!k || i_ >= t_.size() || t_[i_++] != ':') return std::nullopt;
      auto v = value();
      if (!v || !o.emplace(*k, *v).second) return std::nullopt;  // no name twice
      blanks();
      if (i_ < t_.size() && t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < t_.size() && t_[i_] == '}') return ++i_, Json{o};
      return std::nullopt;
    }
  }
  const std::string& t_;
  size_t i_ = 0;
};

// Text that does not parse is reported here and becomes null. A caller that then looks up a name
// gets an exception, so the test stops there. A result file that could not be read arrives as
// empty text and fails the same way.
Json readJson(const std::string& text) {
  auto j = JsonReader(text).document();
  EXPECT_TRUE(j) << "not one JSON document:\n" << text;
  return j.value_or(Json{nullptr});
}

// The chemistry list of step 1B, shown.
constexpr const char* kChemistryList = "plugin chem\nshow\nclick cmdChemistry(1)\n";

// Whatever the order the list is sorted in and however many rows an entry spans, the update
// that follows programs the entry the Chem ID names.
TEST_F(Headless, ChemistrySelectPicksTheEntryByItsChemId) {
  // The IDs are written with and without leading zeros, since 315, 0315 and 00004402 must be
  // matched as hexadecimal numbers and not as text. The last column is the four-digit form that
  // the record shows.
  struct {
    const char* sort;  // clicks on cmdChemSort before the selection
    const char* id;
    const char* programmed;
  } cases[] = {
      {"", "315", "0315"},
      {"", "0315", "0315"},
      {"", "1210", "1210"},
      {"click cmdChemSort\n", "0315", "0315"},  // by manufacturer: the ID column moved
      {"click cmdChemSort\n", "1210", "1210"},  // three rows, apart
      {"click cmdChemSort\n", "4402", "4402"},
      {"click cmdChemSort\nclick cmdChemSort\n", "1210", "1210"},  // by Chem ID, merged
      {"click cmdChemSort\nclick cmdChemSort\n", "00004402", "4402"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sort) + c.id);
    // The sort clicks go between filling the list and selecting, so the selection meets the rows
    // in their new order. The record printed at the end tells which chemistry was really
    // programmed, not merely which row was marked.
    ASSERT_EQ(run(std::string(kChemistryList) + c.sort + "chemistry select " + c.id +
                  "\nclick cmdChemistry(2)\nrecords last\n"),
              0)
        << out;
    EXPECT_NE(out.find(std::string("outcome=success pack=unknown device=550_1_10 chem=") +
                       c.programmed + " status=0"),
              std::string::npos)
        << out;
  }
}

// The plug-ins make their folder the current one; a relative host folder must still be found.
TEST_F(Headless, ARelativeHostFolderIsTheOneTheUserMeant) {
  // The current folder is shared by the whole process, so it is put back right after the run,
  // before the checks.
  const std::string saved = fs::currentDirectory();
  ASSERT_FALSE(fs::setCurrentDirectory(dir.path()));
  options.hostFolder = "host";
  const int rc = run(std::string(kChemistryList) + "chemistry select 315\nclick cmdChemistry(2)\n");
  fs::setCurrentDirectory(saved);
  EXPECT_EQ(rc, 0) << out << err;
  // A record store in this place shows that the relative name was not resolved again from inside
  // the plug-ins' folder.
  EXPECT_TRUE(stdfs::exists(dir.file("host/Records/records.sqlite")));
}

// A station's shell loop names its files from its own folder: each path of the command line
// means that folder however the plug-ins move about, and the run leaves the process there.
TEST_F(Headless, CommandLinePathsMeanTheCallersFolder) {
  // The second pair has subfolders, one of them called st1 like the host folder, so a path
  // resolved against the wrong folder does not pass by chance.
  struct {
    const char* result;
    const char* busLog;
  } cases[] = {
      {"r.json", "bus.csv"},
      {"run1/st1/SN.json", "run1/st1/SN.csv"},
  };
  stdfs::create_directories(dir.file("run/run1/st1"));
  // This moves the fixture's own copy, so the host folder set in SetUp no longer exists. Each case
  // replaces all the options with parsed ones that name st1 instead.
  stdfs::rename(dir.file("host"), dir.file("run/st1"));
  ASSERT_FALSE(
      fs::writeFileAtomic(dir.file("run/s.kvs"),
                          std::string(kChemistryList) +
                              "ini write Plugins/kvCHEM.ini \"Misc Globals\" AdvancedTasks 1\n"));
  const std::string saved = fs::currentDirectory();
  ASSERT_FALSE(fs::setCurrentDirectory(dir.file("run")));
  const std::string caller = fs::currentDirectory();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    std::string error;
    auto parsed = parseOptions({"--headless", "--host-folder", "st1", "--script", "s.kvs",
                                "--result", c.result, "--bus-log", c.busLog},
                               error);
    ASSERT_TRUE(parsed) << error;
    options = *parsed;
    const auto r = testing::runCaught(options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(fs::currentDirectory(), caller);
    EXPECT_TRUE(stdfs::exists(caller + "/" + c.result)) << r.err;
    EXPECT_TRUE(stdfs::exists(caller + "/" + c.busLog));
    // This is where the result would land if its relative name were resolved while the plug-ins'
    // folder is the current one.
    EXPECT_FALSE(stdfs::exists(caller + "/st1/Plugins/" + c.result));
    // The script's ini write is the exception to the rule for command line paths: its relative
    // name starts at the host folder.
    EXPECT_NE(fs::readFile(caller + "/st1/Plugins/kvCHEM.ini").value_or("").find("AdvancedTasks=1"),
              std::string::npos)
        << "a script's ini write names a file of the host folder";
  }
  fs::setCurrentDirectory(saved);
}

// The chemistry plug-in makes its folder current at start-up and works from it in every later
// handler, its timers' included; between its calls the host's folder is the current one.
TEST_F(Headless, EachPluginCallRunsInThePluginsFolderAndReturnsToTheCallers) {
  // The session is driven directly here, with a virtual clock and scripted dialogs, so the current
  // folder can be read between one plug-in call and the next.
  const std::string caller = fs::currentDirectory();
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  HostSession session(options.hostFolder, clock, dialogs);
  std::string error;
  ASSERT_TRUE(session.openDevice({}, &error)) << error;
  HostSession::Plugin& chem = session.loadPlugin("chem");
  ASSERT_TRUE(chem.control) << chem.failure;
  ui::UserControl& surface = chem.control->surface();
  // A timer added to the plug-in's own surface stands for the plug-in's timers. Its handler and
  // the click handler note the folder they run in.
  auto& timer = surface.add<ui::Timer>("tmrFolderProbe", clock);
  std::vector<std::string> seen;
  surface.Click.connect([&] { seen.push_back(fs::currentDirectory()); });
  timer.Tick.connect([&] {
    seen.push_back(fs::currentDirectory());
    // The timer stops itself at its first tick. With an interval of 10 and 100 of run time it
    // would otherwise fire repeatedly, and the exact comparison with two entries would fail.
    timer.setEnabled(false);
  });
  session.showAll();
  EXPECT_EQ(fs::currentDirectory(), caller) << "after show";
  surface.userClick();
  EXPECT_EQ(fs::currentDirectory(), caller) << "after a click";
  timer.setInterval(10);
  timer.setEnabled(true);
  clock.runFor(100);
  EXPECT_EQ(fs::currentDirectory(), caller) << "after a tick";
  // The links in the path are resolved before it is compared with the folders the handlers saw, as
  // two spellings of one folder would differ as text.
  const std::string plugins = stdfs::canonical(session.pluginFolder()).string();
  EXPECT_EQ(seen, (std::vector<std::string>{plugins, plugins}));
}

TEST_F(Headless, ChemistrySelectFailsTheLineWithoutAnEntryOrAList) {
  struct {
    std::string script;
    const char* fail;
  } cases[] = {
      {std::string(kChemistryList) + "chemistry select 0316\n",
       "FAIL line 4: no chemistry with Chem ID 0316 in the list\n"},
      {std::string(kChemistryList) + "click cmdChemSort\nchemistry select 3319\n",
       "FAIL line 5: no chemistry with Chem ID 3319 in the list\n"},
      {"chemistry select 315\n",
       "FAIL line 1: the chemistry plug-in is not loaded (use: plugin chem)\n"},
      {"plugin chem\nchemistry select 315\n",
       "FAIL line 2: the chemistry list is not filled (use: show)\n"},
      {"plugin chem\nshow\nchemistry select 315\n",
       "FAIL line 3: grdChemistry cannot be reached (hidden, disabled or locked)\n"},
      {"plugin chem\nshow\nchemistry select 31x\n",
       "FAIL line 3: usage: chemistry select ID (the Chem ID, hexadecimal digits)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run(c.script), 1);
    // Compares from the last FAIL to the end of the output, so nothing may be printed after the
    // failure.
    EXPECT_EQ(out.substr(out.rfind("FAIL")), c.fail) << out;
  }
}

// The exit status tells the pack from the tester, from real runs on the simulator.
TEST_F(Headless, TheExitStatusTellsThePackFromTheTester) {
  const std::string update =
      std::string(kChemistryList) + "chemistry select 315\nclick cmdChemistry(2)\n";
  // When several things go wrong in a run, one status must win. A refusal by the gauge gives 3
  // even if a later script line fails, and a gauge that falls silent gives 4 even after a refusal.
  // A failed line alone gives 1, and bad command line words give 2.
  struct {
    const char* name;
    std::string script;
    std::vector<std::string> sim;
    int status;
  } cases[] = {
      {"every operation succeeded", update, {}, 0},
      {"no operation", "device sim\nsim status\n", {}, 0},
      {"a sealed gauge refuses the update", "device sim sealed=1\n" + update, {}, 3},
      {"a failed operation stands after a failed line",
       "device sim sealed=1\n" + update + "expect state lblChemistry(0) caption=done\n",
       {},
       3},
      {"the gauge stops answering",
       std::string(kChemistryList) +
           "chemistry select 315\nsim fault nack all\nclick cmdChemistry(2)\n",
       {},
       4},
      {"silent after a refusal: the tester first",
       "device sim sealed=1\n" + update + "sim fault nack all\nclick cmdChemistry(2)\n",
       {},
       4},
      {"a typo", "device sim\nbus-read 08 2\n", {}, 1},
      {"bad sim words", "device sim\n", {"cca soon"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options.simCommands = c.sim;
    EXPECT_EQ(run(c.script), c.status) << out << err;
  }
  options.script = dir.file("missing.kvs");
  // Called directly because run() would write the script first, and this case needs it to be
  // absent.
  EXPECT_EQ(runHeadless(options), 2) << "an unreadable script";
}

TEST_F(Headless, TheResultIsOneJsonDocumentWithEveryRecordOfTheRun) {
  // Three pack names that test the escaping: SQL text, then quotes, a line break and a backslash,
  // then a control character among letters outside ASCII. Each must come back from the JSON
  // unchanged.
  const std::string packs[] = {"'; DROP TABLE records; --", "SN \"7\"\nline two\\",
                               "Ærø-\x01-パック"};
  for (const auto& pack : packs) {
    SCOPED_TRACE(pack);
    options.pack = pack;
    options.operatorName = "ana";
    options.resultFile = dir.file("result.json");
    // The first update meets a sealed gauge and is refused; the script then lifts the seal and the
    // second update succeeds. The run still counts as failed with status 3, because a later
    // success does not cancel an earlier refusal.
    ASSERT_EQ(run("device sim sealed=1\n" + std::string(kChemistryList) +
                  "chemistry select 315\nclick cmdChemistry(2)\nsim fault sealed 0\n"
                  "chemistry select 1210\nclick cmdChemistry(2)\n"),
              3)
        << out;
    const Json j = readJson(fs::readFile(options.resultFile).value_or(""));
    EXPECT_EQ(j["outcome"].str(), "failed");
    EXPECT_EQ(j["exit_code"].num(), 3);
    EXPECT_EQ(j["pack"].str(), pack);
    EXPECT_EQ(j["operator"].str(), "ana");
    EXPECT_FALSE(j["station"].str().empty());
    EXPECT_TRUE(j["script_error"].isNull());
    // The host folder's store gathers records over the three passes, but the result must hold the
    // two of this run, in the order they were made.
    ASSERT_EQ(j["records"].size(), 2u);
    const Json& refused = j["records"][0];
    EXPECT_EQ(refused["pack"].str(), pack);
    EXPECT_EQ(refused["operation"].str(), "chem-update");
    EXPECT_FALSE(std::get<bool>(refused["success"].v));
    EXPECT_EQ(refused["message"].str(),
              "The gauge is sealed: it does not accept data flash writes. Unseal it, then update "
              "again. Nothing was written.");
    EXPECT_TRUE(std::get<bool>(refused["stored"].v));
    EXPECT_TRUE(refused["store_error"].isNull());
    const Json& done = j["records"][1];
    EXPECT_TRUE(std::get<bool>(done["success"].v));
    // The input is looked up by name and value, so its place in the list does not matter; the
    // checksum below is found the same way.
    bool chemId = false;
    for (const Json& in : std::get<JsonArray>(done["inputs"].v))
      chemId |= in["name"].str() == "chem_id" && in["value"].str() == "1210";
    EXPECT_TRUE(chemId);
    bool checksum = false;
    for (const Json& v : std::get<JsonArray>(done["verifies"].v))
      checksum |= v["name"].str() == "chemistry checksum" && std::get<bool>(v["passed"].v);
    EXPECT_TRUE(checksum);
    for (const char* field : {"uuid", "started", "ended", "station", "device_type", "firmware",
                              "target_key", "backend", "host_version"})
      EXPECT_FALSE(done[field].str().empty()) << field;
    // num() throws when the value is not a number, so the lack of an exception is the check that
    // these are written as numbers and not as strings.
    for (const char* field : {"duration_ms", "status", "transfers", "retries"})
      EXPECT_NO_THROW(done[field].num()) << field;
    EXPECT_NO_THROW(std::get<JsonArray>(done["values"].v));
  }
}

TEST_F(Headless, AFailedRunStillLeavesItsResult) {
  options.resultFile = dir.file("result.json");
  ASSERT_EQ(run("device sim\nexpect message \"a \\\"quoted\\\" box\"\n"), 1) << out;
  const Json j = readJson(fs::readFile(options.resultFile).value_or(""));
  EXPECT_EQ(j["outcome"].str(), "script-error");
  EXPECT_EQ(j["pack"].str(), "unknown");
  EXPECT_EQ(j["script_error"]["line"].num(), 2);
  EXPECT_EQ(j["script_error"]["reason"].str(), "no message \"a \\\"quoted\\\" box\" was shown");
  EXPECT_EQ(j["records"].size(), 0u);

  // The same file is written again by a run that ends before a session is opened. Reading the
  // usage outcome from it shows that the earlier result was replaced.
  options.simCommands = {"cca soon"};
  EXPECT_EQ(run("device sim\n"), 2);
  EXPECT_EQ(readJson(fs::readFile(options.resultFile).value_or(""))["outcome"].str(), "usage");
}

// The outcome from the records alone, for what no simulated run makes.
TEST(RunOutcomes, TheTesterFirstThenThePackThenTheScript) {
  auto made = [](bool success, int32_t status, int64_t transfers, int64_t retries) {
    StationRecords::Made m;
    m.record.success = success;
    m.record.status = status;
    m.record.transfers = transfers;
    m.record.retries = retries;
    return m;
  };
  // The same record as made() gives, but with a store error, which marks it as kept nowhere.
  auto lost = [&made](bool success, int32_t status, int64_t transfers, int64_t retries) {
    StationRecords::Made m = made(success, status, transfers, retries);
    m.storeError = "the record is not stored";
    return m;
  };
  // The rows fix the order of precedence: a silent gauge or a failed adapter, then a record kept
  // nowhere, then a failed operation, then a failed script line. Status 772 means no gauge, and so
  // does a failure whose transfers were all retries, here 2 of 2. A failure with 0 transfers is no
  // sign of silence and stays a failed operation.
  struct {
    const char* name;
    std::vector<StationRecords::Made> made;
    bool scriptFailed, deviceFailed;
    RunOutcome outcome;
  } cases[] = {
      {"nothing", {}, false, false, RunOutcome::Passed},
      {"all good", {made(true, 0, 10, 2)}, false, false, RunOutcome::Passed},
      {"a line failed", {made(true, 0, 10, 0)}, true, false, RunOutcome::ScriptError},
      {"a refusal", {made(true, 0, 9, 0), made(false, 999, 4, 0)}, true, false, RunOutcome::Failed},
      {"772", {made(false, 999, 4, 0), made(false, 772, 3, 1)}, false, false, RunOutcome::NoGauge},
      {"nothing acknowledged", {made(false, 999, 2, 2)}, false, false, RunOutcome::NoGauge},
      {"no transfer at all", {made(false, 999, 0, 0)}, false, false, RunOutcome::Failed},
      {"the adapter", {}, true, true, RunOutcome::NoGauge},
      {"a record kept nowhere",
       {made(true, 0, 9, 0), lost(true, 0, 9, 0)},
       false,
       false,
       RunOutcome::Unrecorded},
      {"a failure kept nowhere", {lost(false, 999, 4, 0)}, true, false, RunOutcome::Unrecorded},
      {"772 kept nowhere", {lost(false, 772, 3, 1)}, false, false, RunOutcome::NoGauge},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcomeOf(c.made, c.scriptFailed, c.deviceFailed), c.outcome) << c.name;
  }
  // The numbers are checked one by one because stations act on them: renumbering the enumeration
  // must not change them unnoticed.
  EXPECT_EQ(exitCodeOf(RunOutcome::Passed), 0);
  EXPECT_EQ(exitCodeOf(RunOutcome::ScriptError), 1);
  EXPECT_EQ(exitCodeOf(RunOutcome::Usage), 2);
  EXPECT_EQ(exitCodeOf(RunOutcome::Failed), 3);
  EXPECT_EQ(exitCodeOf(RunOutcome::NoGauge), 4);
  EXPECT_EQ(exitCodeOf(RunOutcome::Unrecorded), 5);
}

// ---- kvvalmo records, on the store of a host folder copy.

class RecordsListing : public Headless {
 protected:
  // Stores five records, written oldest first: a good chemistry update of P1, two calibrations of
  // it, a failed update of it, and one record of another pack whose name and message are awkward
  // to print. The tests below depend on these dates, stations and values.
  void SetUp() override {
    Headless::SetUp();
    using records::testing::sampleRecord;
    auto chem = [](const char* pack, const char* started, const char* station, bool ok,
                   const char* id) {
      auto r = sampleRecord(pack, started, "chem-update");
      r.station = station;
      r.success = ok;
      r.inputs = {{"file", std::string(id) + ".chem"}, {"chem_id", id}};
      r.verifies = {{"chemistry checksum", ok}};
      return r;
    };
    // The sample record's inputs and verifies are cleared, so a calibration carries no chemistry
    // that a pack's summary could pick up. Its station is fixed at line-2.
    auto cal = [](const char* started, std::vector<records::ValueChange> values) {
      auto r = sampleRecord("P1", started, "cal-volt-temp");
      r.station = "line-2";
      r.inputs.clear();
      r.verifies.clear();
      r.values = std::move(values);
      r.message = "Calibrated";
      return r;
    };
    auto odd =
        sampleRecord("'; DROP TABLE records; --", "2026-12-23T12:00:00.000Z", "cal-cc-offset");
    odd.success = false;
    odd.status = 772;
    // A comma, quotes and a line break in one message, which CSV must quote and JSON must escape.
    odd.message = "a,b \"c\"\nd";
    const records::Record all[] = {
        chem("P1", "2026-12-20T08:00:00.000Z", "line-1", true, "1210"),
        cal("2026-12-21T09:00:00.000Z",
            {{"Voltage Gain", "100", "102"}, {"Temp Offset", "0", "3"}}),
        cal("2026-12-22T10:00:00.000Z",
            {{"Voltage Gain", "102", "105"}, {"Voltage Gain", "105", "101"}}),
        chem("P1", "2026-12-22T11:00:00.000Z", "line-3", false, "0315"),
        odd,
    };
    std::string error;
    auto store = openStationStore(options.hostFolder, error);
    ASSERT_TRUE(store) << error;
    for (const auto& r : all) ASSERT_EQ(store->write(r), "");
  }
  // Puts the host folder before the test's own words and calls the command in this process. As
  // with run(), out and err are those of the latest call.
  int list(std::vector<std::string> args) {
    args.insert(args.begin(), {"--host-folder", options.hostFolder});
    std::ostringstream o, e;
    int rc = runRecords(args, o, e);
    out = o.str();
    err = e.str();
    return rc;
  }
};

TEST_F(RecordsListing, ATableOfTheFilteredRecordsNewestFirst) {
  // A date alone means its midnight, so the update of December 20 is too early, and the failed one
  // at 11:00 is after the limit of 10:30. The summary follows the same filter, which is why it
  // knows no chemistry although P1 had an update.
  ASSERT_EQ(list({"--pack", "P1", "--since", "2026-12-21", "--until", "2026-12-22T10:30"}), 0)
      << err;
  EXPECT_EQ(
      out,
      "pack P1\n"
      "verdict: none, no pack run\n"
      "last pass: none\n"
      "chemistry: none\n"
      "constant Temp Offset = 3, changed by cal-volt-temp on 2026-12-21T09:00:00.000Z at line-2\n"
      "constant Voltage Gain = 101, changed by cal-volt-temp on 2026-12-22T10:00:00.000Z at "
      "line-2\n"
      "gauge: device type 0550, firmware 0110\n"
      "\n"
      "started                   station  pack  operation      outcome  status  message\n"
      "2026-12-22T10:00:00.000Z  line-2   P1    cal-volt-temp  success  0       Calibrated\n"
      "2026-12-21T09:00:00.000Z  line-2   P1    cal-volt-temp  success  0       Calibrated\n");
  ASSERT_EQ(list({"--op", "chem-update", "--station", "line-3"}), 0) << err;
  EXPECT_NE(out.find("\n2026-12-22T11:00:00.000Z  line-3   P1    chem-update  failure"),
            std::string::npos)
      << out;
  // Without a pack there is no summary: one line break ends the heading and one the single record.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

TEST_F(RecordsListing, CsvQuotesWhatWouldSplitAField) {
  ASSERT_EQ(list({"--format", "csv", "--pack", "'; DROP TABLE records; --"}), 0) << err;
  const std::string header =
      "uuid,started,ended,duration_ms,gauge_ms,station,operator,pack,device_type,firmware,"
      "target_key,backend,operation,inputs,outcome,status,message,values,verifies,transfers,"
      "retries,host_version\n";
  ASSERT_EQ(out.rfind(header, 0), 0u) << out;
  EXPECT_NE(out.find(",'; DROP TABLE records; --,0550,0110,550_1_10,simulator,cal-cc-offset,"
                     "chem_id=1210; file=1210.chem; fast_programming=1,failure,772,"
                     "\"a,b \"\"c\"\"\nd\",Chem ID: 0315 -> 1210,"
                     "chemistry checksum: passed; block read-back: passed,224,1,1.0.3\n"),
            std::string::npos)
      << out;
  // The last field and its line break are 6 characters long, so the output must end right after
  // the first record.
  EXPECT_EQ(out.size(), out.find("1.0.3\n") + 6) << "one record";
}

TEST_F(RecordsListing, JsonIsAnArrayAndAPacksHistoryStartsWithItsMaking) {
  // Without a pack the output is a plain array, newest first, so the record of December 23 leads.
  // With one it is an object that holds the pack's history and its records.
  ASSERT_EQ(list({"--format", "json"}), 0) << err;
  const Json all = readJson(out);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0]["pack"].str(), "'; DROP TABLE records; --");
  EXPECT_EQ(all[0]["message"].str(), "a,b \"c\"\nd");

  ASSERT_EQ(list({"--format", "json", "--pack", "P1"}), 0) << err;
  const Json h = readJson(out);
  EXPECT_EQ(h["pack"].str(), "P1");
  EXPECT_EQ(h["first"]["started"].str(), "2026-12-20T08:00:00.000Z");
  EXPECT_EQ(h["first"]["station"].str(), "line-1");
  EXPECT_EQ(h["last"]["started"].str(), "2026-12-22T11:00:00.000Z");
  EXPECT_EQ(h["last"]["station"].str(), "line-3");
  EXPECT_EQ(h["chemistry"]["chem_id"].str(), "1210") << "the failed 0315 was never programmed";
  EXPECT_TRUE(std::get<bool>(h["chemistry"]["verified"].v));
  // The constants come sorted by name, not by date, each with its latest value: 105 was
  // overwritten by 101 within the same record.
  const Json& cal = h["calibration"];
  ASSERT_EQ(cal.size(), 2u);
  EXPECT_EQ(cal[0]["name"].str(), "Temp Offset");
  EXPECT_EQ(cal[0]["value"].str(), "3");
  EXPECT_EQ(cal[1]["name"].str(), "Voltage Gain");
  EXPECT_EQ(cal[1]["value"].str(), "101") << "the latest after, also within one record";
  ASSERT_EQ(h["records"].size(), 4u);
  EXPECT_EQ(h["records"][3]["started"].str(), "2026-12-20T08:00:00.000Z");

  // A pack without records is no error: the status is 0, the parts of the history are null and the
  // list is empty.
  ASSERT_EQ(list({"--format", "json", "--pack", "nobody"}), 0) << err;
  const Json none = readJson(out);
  EXPECT_TRUE(none["first"].isNull());
  EXPECT_TRUE(none["chemistry"].isNull());
  EXPECT_EQ(none["records"].size(), 0u);
}

TEST_F(RecordsListing, BadWordsAreUsageAndAStoreThatCannotOpenIsSaid) {
  // Bad words give status 2 and a single line that names the option at fault. The store failures
  // further down give 1, so a caller can tell the two apart.
  struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--since", "2026-13-01"}, "--since is a date such as 2026-12-23"},
      {{"--until", "yesterday"}, "--until is a date such as 2026-12-23"},
      {{"--since", "2026-12-23T25:00"}, "--since is a date"},
      {{"--format", "xml"}, "--format is table, text, csv or json, not xml"},
      {{"--bogus", "1"}, "unknown option --bogus"},
      {{"--pack"}, "--pack needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(list(c.args), 2);
    EXPECT_EQ(err.rfind(std::string("kvvalmo records: ") + c.error, 0), 0u) << err;
    // One line and where to look, not the whole usage.
    EXPECT_NE(err.find(" (kvvalmo records --help lists the options)\n"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }
  const std::string folder = options.hostFolder;
  options.hostFolder = dir.file("nowhere");
  EXPECT_EQ(list({}), 1);
  EXPECT_NE(err.find("kvValmo.ini is missing"), std::string::npos) << err;
  options.hostFolder = folder;
  // A plain file takes the place of the Records folder, so the store cannot be created there.
  stdfs::remove_all(folder + "/Records");
  ASSERT_FALSE(fs::writeFileAtomic(folder + "/Records", "not a folder"));
  EXPECT_EQ(list({}), 1);
  EXPECT_EQ(err.rfind("kvvalmo records: cannot open the record store of " + folder + ": ", 0), 0u)
      << err;
}

TEST(RecordDates, TheStoredFormWithTheMissingPartsZero) {
  // The time may be left out, or stop at the minutes or the seconds, and the rest is filled with
  // zeros. Milliseconds need three digits, the year needs four, and the date and time are joined
  // by T, not by a space.
  struct {
    const char* text;
    const char* stored;  // null: not a date
  } cases[] = {
      {"2026-12-23", "2026-12-23T00:00:00.000Z"},
      {"2026-12-23T20:45", "2026-12-23T20:45:00.000Z"},
      {"2026-12-23T20:45:07Z", "2026-12-23T20:45:07.000Z"},
      {"2026-12-23T20:45:07.123Z", "2026-12-23T20:45:07.123Z"},
      {"2026-12-23T20:45:07.12", nullptr},
      {"2026-12-23 20:45", nullptr},
      {"2026-02-30x", nullptr},
      {"26-12-23", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto d = storedDate(c.text);
    if (c.stored)
      EXPECT_EQ(d.value_or("none"), c.stored) << c.text;
    else
      EXPECT_FALSE(d) << c.text << " -> " << *d;
  }
}

// ---- The bus log: --bus-log FILE and the session's history ----

std::vector<std::string> lines(const std::string& text) {
  // getline yields no extra empty line for a final line break, so the number of entries is the
  // number of lines. The transfer count below relies on this.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The fifth field of a bus CSV line.
std::string dataField(const std::string& line) {
  // Steps past four commas and takes the text up to the next one. In "5,AA,00,write,01 00,772"
  // that is "01 00"; the data bytes are separated by spaces, so they do not disturb the count.
  size_t at = 0;
  for (int i = 0; i < 4; ++i) at = line.find(',', at) + 1;
  return line.substr(at, line.find(',', at) - at);
}

TEST_F(Headless, TheBusLogOfAChemistryUpdateHasOneLinePerTransfer) {
  options.busLog = dir.file("bus.csv");
  VirtualClockOnRealDate clock;
  std::ostringstream said;
  std::string failure;
  ScriptRunner runner(options.hostFolder, clock, said);
  // The log must be attached before the first line runs: the runner hands it to a session when
  // that session opens, and the device line below needs one.
  ASSERT_TRUE(attachBusLog(options, runner, failure)) << failure;
  for (const char* line : {"device sim devtype=0550 fw=0110", "plugin chem", "show",
                           "click cmdChemistry(1)", "gridclick grdChemistry 4 3"})
    ASSERT_TRUE(runner.runLine(line, failure)) << line << ": " << failure;
  HostSession& session = *runner.session();
  // Both counters are read between two script lines, just before the update starts, so their
  // growth belongs to the update alone. The simulator counts independently of the log, which makes
  // a dropped or doubled entry show.
  const int64_t simBefore = session.simulator()->transferCount();
  const uint64_t logBefore = session.busLog().nextSeq();
  ASSERT_TRUE(runner.runLine("click cmdChemistry(2)", failure)) << failure;
  ASSERT_TRUE(runner.runLine(
      "expect state lblChemistry(0) \"caption=Chemistry update is completed\"", failure))
      << failure << said.str();
  const int64_t simTransfers = session.simulator()->transferCount();
  EXPECT_GT(simTransfers - simBefore, 100) << "an update is many transfers";
  EXPECT_EQ(static_cast<int64_t>(session.busLog().nextSeq() - logBefore), simTransfers - simBefore);
  // This compares the whole session and not just the update, so the history must still hold its
  // very first transfer.
  ASSERT_EQ(static_cast<int64_t>(session.busLog().entries().size()), simTransfers);
  const auto csv = lines(fs::readFile(options.busLog).value_or(""));
  ASSERT_FALSE(csv.empty());
  EXPECT_EQ(csv.front(), "time_ms,address,command,direction,data,status");
  EXPECT_EQ(static_cast<int64_t>(csv.size()) - 1, simTransfers) << "the header and a line each";
  EXPECT_EQ(csv.back(), busCsvLine(session.busLog().entries().back()));
}

TEST_F(Headless, TheBusLogMasksTheFullAccessKey) {
  options.busLog = dir.file("bus.csv");
  // Reading an image takes the gauge into ROM mode, which needs the key, and back again. The
  // setting on the first line and the click on the task group come before the button that does it.
  ASSERT_EQ(run("ini write Plugins/kvCHEM.ini \"Misc Globals\" AdvancedTasks 1\n"
                "device sim devtype=0550 fw=0110\nplugin chem\nshow\n"
                "click txtTaskGroup(1)\nchoose " +
                dir.file("image.dfi") + "\nclick cmdReadWriteDFI(0)\nsim status\n"),
            0)
      << out << err;
  ASSERT_TRUE(fs::exists(dir.file("image.dfi"))) << out;
  EXPECT_NE(out.find("mode=normal"), std::string::npos) << "out of ROM mode again\n" << out;
  const std::string csv = fs::readFile(options.busLog).value_or("");
  int maskedBytes = 0, romTransfers = 0;
  for (const auto& line : lines(csv)) {
    const std::string data = dataField(line);
    // The key's words travel low byte first, so 0x0414 would appear as 14 04 and 0x3672 as 72 36.
    EXPECT_EQ(data.find("14 04"), std::string::npos) << line;
    EXPECT_EQ(data.find("72 36"), std::string::npos) << line;
    // Each ** stands for one masked byte. The search goes on two characters later, so a mask is
    // not counted twice.
    for (size_t at = data.find("**"); at != std::string::npos; at = data.find("**", at + 2)) {
      // Both searches give the same position only when AA directly follows the first comma, which
      // makes it the address field and not a data byte.
      EXPECT_EQ(line.find(",AA,"), line.find(',')) << "a write to the gauge: " << line;
      EXPECT_NE(line.find(",write,"), std::string::npos) << line;
      ++maskedBytes;
    }
    if (line.find(",16,") != std::string::npos) ++romTransfers;
  }
  // The key's two words, a byte at a time or a word at a time.
  EXPECT_EQ(maskedBytes, 4) << csv.substr(0, 2000);
  EXPECT_GT(romTransfers, 0) << "the image is read in ROM mode";
}

// The log file is opened before the script, so a folder that does not exist ends the run with
// status 2 and no output.
TEST_F(Headless, ABusLogThatCannotBeWrittenIsBadUsage) {
  options.busLog = dir.file("no/such/folder/bus.csv");
  EXPECT_EQ(run("bus read 08 2\n"), 2);
  EXPECT_EQ(err.rfind("kvvalmo: cannot write the bus log " + options.busLog + ": ", 0), 0u) << err;
  EXPECT_EQ(out, "") << "nothing ran";
}

}  // namespace
}  // namespace kv::app
