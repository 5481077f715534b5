// A line of eight stations, each a host folder of its own sharing the line's one database, runs
// the product on twenty-five packs each, eight kvvalmo processes at once, with faults planned per
// pack: every pack run arrives once, with the verdict, reason and exit status its fault calls
// for, and the line's yield takes a pack reworked on another station for no first pass.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>

#include "app/testing/headless_run.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"
#include "records/pg_store.h"
#include "records/testing/pg_server.h"

namespace kv::app {
namespace {

constexpr int kStations = 8, kPacksPerStation = 25;
constexpr uint32_t kPlanSeed = 0x5eed;
const char kProduct[] = "PK-4S2P";
// The simulated pack's truth (3800 mV, 25 degC) and the load the simulated fixture draws.
const char kTrueReferences[] = "voltage=3800,temperature=25,current=-2000";
const char kWrongReferences[] = "voltage=4200,temperature=25,current=-2000";
const char kReworkReason[] = "cell group 2 resoldered";
const char kUntilTheEnd[] = "9999";

struct Fault {
  const char* name;
  int weight;  // its share of the plan's packs
  std::vector<std::string> args;
  const char* verdict;
  int status;
  const char* reason;  // a part of the run's reason; "" for a pass, whose reason is empty
};

const Fault kFaults[] = {
    {.name = "no fault",
     .weight = 70,
     .args = {"--reference", kTrueReferences},
     .verdict = "pass",
     .status = 0,
     .reason = ""},
    {.name = "a wrong voltage reference",
     .weight = 10,
     .args = {"--reference", kWrongReferences},
     .verdict = "fail",
     .status = 3,
     .reason = "voltage reference +10.53 % (reference 4200 mV, gauge 3800 mV), beyond the limit"},
    {.name = "a gauge cut off",
     .weight = 8,
     .args = {"--reference", kTrueReferences, "--sim", "fault nack all"},
     .verdict = "tester-fault",
     .status = 4,
     .reason = "does not answer"},
    {.name = "a gauge of the other device",
     .weight = 7,
     .args = {"--reference", kTrueReferences, "--devtype", "0551", "--fw", "0201"},
     .verdict = "fail",
     .status = 3,
     .reason = "the gauge is 551_2_01, the product PK-4S2P expects 550_1_10"},
    {.name = "a sealed gauge",
     .weight = 5,
     .args = {"--reference", kTrueReferences, "--sealed"},
     .verdict = "fail",
     .status = 3,
     .reason = "sealed"},
};
const Fault& kNoFault = kFaults[0];
const Fault& kWrongReference = kFaults[1];

// One kvvalmo run: where, on which pack, with which fault, and how it ended.
struct PlannedRun {
  int station = 0;
  std::string pack;
  const Fault* fault = nullptr;
  std::vector<std::string> extra;  // words after the fault's
  std::string log;                 // its standard output and error
  std::string result;              // its --result document
  int status = -1;
};

// Every count, for a comparison that says which one differs.
std::string counted(const records::StationYield& y) {
  std::ostringstream o;
  o << "station=" << y.station << " packs=" << y.packs << " passed=" << y.passed
    << " failed=" << y.failed << " first_pass=" << y.firstPass
    << " tester_faults=" << y.testerFaults << " retests=" << y.retests << " rework=" << y.rework;
  return o.str();
}

std::string stationName(int i) { return "station-" + std::to_string(i); }

std::string packSerial(int station, int k) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "PK-%d%02d", station, k);
  return serial;
}

// The same faults on the same packs in every run of the test, drawn by the weights.
std::vector<const Fault*> faultPlan(int packs) {
  int total = 0;
  for (const Fault& f : kFaults) total += f.weight;
  std::mt19937 draw(kPlanSeed);
  std::vector<const Fault*> plan;
  for (int i = 0; i < packs; ++i) {
    int roll = static_cast<int>(draw() % static_cast<uint32_t>(total));
    const Fault* f = std::begin(kFaults);
    while (roll >= f->weight) roll -= (f++)->weight;
    plan.push_back(f);
  }
  return plan;
}

class LineRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server.start(), "") << "the test's own PostgreSQL server did not start";
    for (int i = 0; i < kStations; ++i) {
      const std::string folder = hostFolder(i);
      testing::copySampleHost(folder);
      const std::string ini = folder + "/kvValmo.ini";
      ASSERT_TRUE(ini::writeString("Records", "Database", server.uri(), ini));
      ASSERT_TRUE(ini::writeString("Records", "Station", stationName(i), ini));
    }
  }

  PlannedRun planned(int station, const std::string& pack, const Fault& fault,
                     const std::string& tag) const {
    PlannedRun run;
    run.station = station;
    run.pack = pack;
    run.fault = &fault;
    run.log = dir.file(pack + "." + tag + ".log");
    run.result = dir.file(pack + "." + tag + ".json");
    return run;
  }

  std::string hostFolder(int station) const {
    return dir.file("station" + std::to_string(station));
  }

  pid_t launch(const PlannedRun& run) {
    std::vector<std::string> words = {
        KV_HOST_BINARY, "run",    kProduct,     "--host-folder", hostFolder(run.station),
        "--pack",       run.pack, "--operator", "line-1",        "--result",
        run.result};
    words.insert(words.end(), run.fault->args.begin(), run.fault->args.end());
    words.insert(words.end(), run.extra.begin(), run.extra.end());
    return spawn(words, run.log, run.log);
  }

  // The words' output in files of their own: `err` may be `out`.
  static pid_t spawn(std::vector<std::string> words, const std::string& out,
                     const std::string& err) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = err == out ? o : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o >= 0) ::dup2(o, STDOUT_FILENO);
      if (e >= 0) ::dup2(e, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }

  static int exitStatus(int waited) { return WIFEXITED(waited) ? WEXITSTATUS(waited) : -waited; }

  // Each station's runs one after another, all stations at once.
  void runLine(std::vector<PlannedRun>& runs) {
    std::map<int, std::vector<size_t>> queued;  // by station, the next last
    for (size_t i = runs.size(); i-- > 0;) queued[runs[i].station].push_back(i);
    std::map<pid_t, size_t> running;
    const auto next = [&](int station) {
      auto& q = queued[station];
      if (q.empty()) return;
      const pid_t pid = launch(runs[q.back()]);
      ASSERT_GT(pid, 0) << "fork";
      running[pid] = q.back();
      q.pop_back();
    };
    for (int i = 0; i < kStations; ++i) next(i);
    while (!running.empty()) {
      int waited = 0;
      const pid_t pid = ::waitpid(-1, &waited, 0);
      ASSERT_GT(pid, 0) << "waitpid";
      const auto found = running.find(pid);
      if (found == running.end()) continue;
      PlannedRun& run = runs[found->second];
      running.erase(found);
      run.status = exitStatus(waited);
      next(run.station);
    }
  }

  records::testing::PgServer server;
  fs::TempDir dir;
};

TEST_F(LineRun, EightStationsOfTwentyFivePacksGiveEachPackTheVerdictItsFaultCallsFor) {
  const auto plan = faultPlan(kStations * kPacksPerStation);
  std::vector<PlannedRun> runs;
  for (int i = 0; i < kStations; ++i)
    for (int k = 0; k < kPacksPerStation; ++k)
      runs.push_back(planned(i, packSerial(i, k), *plan[runs.size()], "run"));
  // The pack that fails on the first station and is reworked on the second.
  runs[0].fault = &kWrongReference;
  for (const Fault& f : kFaults)
    ASSERT_TRUE(std::any_of(runs.begin(), runs.end(), [&](auto& r) { return r.fault == &f; }))
        << "the plan has no pack with " << f.name;

  runLine(runs);
  std::vector<PlannedRun> again{planned(1, runs[0].pack, kNoFault, "rework")};
  again[0].extra = {"--rework", kReworkReason};
  runLine(again);
  const PlannedRun& rework = again[0];

  std::set<const Fault*> validated;
  for (const auto& r : runs) {
    SCOPED_TRACE(r.pack + ", " + r.fault->name);
    EXPECT_EQ(r.status, r.fault->status) << fs::readFile(r.log).value_or("(no output)");
    const auto doc = nlohmann::json::parse(fs::readFile(r.result).value_or("null"));
    ASSERT_TRUE(doc.is_object()) << "no result";
    EXPECT_EQ(doc["verdict"], r.fault->verdict);
    EXPECT_EQ(doc["exit_code"], r.fault->status);
    // One result of each fault held to the schema is enough: they are written alike.
    if (validated.insert(r.fault).second) {
      EXPECT_EQ(testing::resultSchemaFault(r.result), "");
    }
  }
  EXPECT_EQ(rework.status, 0) << fs::readFile(rework.log).value_or("(no output)");

  std::string error;
  auto pg = records::PgStore::open(server.uri(), error);
  ASSERT_TRUE(pg) << error;
  const auto stored = pg->packRuns({}, error);
  ASSERT_TRUE(stored) << error;
  EXPECT_EQ(stored->size(), runs.size() + 1) << "each run once, the rework too";
  std::set<std::string> uuids;
  std::map<std::string, std::vector<records::PackRun>> byPack;  // oldest first
  for (auto it = stored->rbegin(); it != stored->rend(); ++it) {
    EXPECT_TRUE(uuids.insert(it->uuid).second) << "stored twice: " << it->uuid;
    byPack[it->pack].push_back(*it);
  }
  for (const auto& r : runs) {
    SCOPED_TRACE(r.pack + ", " + r.fault->name);
    const auto& got = byPack[r.pack];
    ASSERT_EQ(got.size(), &r == &runs[0] ? 2u : 1u);
    const records::PackRun& first = got[0];
    EXPECT_EQ(first.station, stationName(r.station));
    EXPECT_EQ(first.product, kProduct);
    EXPECT_EQ(first.verdict, r.fault->verdict);
    EXPECT_NE(first.reason.find(r.fault->reason), std::string::npos) << first.reason;
    EXPECT_EQ(first.reason.empty(), r.fault->status == 0) << first.reason;
    EXPECT_EQ(first.attempt, 1);
    EXPECT_EQ(first.rework, "");
  }
  const auto& reworked = byPack[rework.pack];
  ASSERT_EQ(reworked.size(), 2u);
  EXPECT_EQ(reworked[1].station, stationName(1));
  EXPECT_EQ(reworked[1].verdict, "pass");
  EXPECT_EQ(reworked[1].reason, "");
  EXPECT_EQ(reworked[1].rework, kReworkReason);
  EXPECT_EQ(reworked[1].attempt, 2);

  // The yield as the plan makes it: tester faults are runs of their own, a pack of none
  // but those is no pack of the yield; the reworked pack passed, but not at the first pass.
  std::map<std::string, records::StationYield> want;
  records::StationYield line;
  for (const auto& r : runs) {
    auto& at = want[stationName(r.station)];
    at.station = stationName(r.station);
    if (r.fault->status == 4) {
      ++at.testerFaults;
      ++line.testerFaults;
      continue;
    }
    ++at.packs;
    ++line.packs;
    const bool passed = r.fault->status == 0;
    at.passed += passed;
    at.firstPass += passed;
    line.passed += passed || &r == &runs[0];
    line.firstPass += passed;
  }
  auto& second = want[stationName(1)];
  ++second.packs;
  ++second.passed;
  ++second.rework;
  ++line.rework;
  for (auto& [name, y] : want) y.failed = y.packs - y.passed;
  line.failed = line.packs - line.passed;

  const auto yield = pg->packRunYield("", kUntilTheEnd, error);
  ASSERT_TRUE(yield) << error;
  EXPECT_EQ(counted(yield->line), counted(line));
  ASSERT_EQ(yield->stations.size(), want.size());
  for (const auto& got : yield->stations) EXPECT_EQ(counted(got), counted(want[got.station]));
  EXPECT_LT(line.firstPass, line.passed) << "the reworked pack is no first pass";

  // What a station's user reads of it.
  const std::string summary = dir.file("summary.json"), said = dir.file("summary.err");
  const pid_t pid = spawn(
      {KV_HOST_BINARY, "records", "--host-folder", hostFolder(1), "--summary", "--format", "json"},
      summary, said);
  ASSERT_GT(pid, 0) << "fork";
  int waited = 0;
  ASSERT_EQ(::waitpid(pid, &waited, 0), pid);
  ASSERT_EQ(exitStatus(waited), 0) << fs::readFile(said).value_or("");
  const auto doc = nlohmann::json::parse(fs::readFile(summary).value_or(""), nullptr, false);
  ASSERT_TRUE(doc.is_object()) << fs::readFile(summary).value_or("");
  EXPECT_EQ(doc["line"]["packs"], line.packs);
  EXPECT_EQ(doc["line"]["first_pass"], line.firstPass);
  EXPECT_DOUBLE_EQ(doc["line"]["first_pass_yield"].get<double>(),
                   double(line.firstPass) / double(line.packs));
  for (const auto& at : doc["stations"]) {
    SCOPED_TRACE(at.dump());
    const auto& w = want[at["station"].get<std::string>()];
    EXPECT_EQ(at["first_pass"], w.firstPass);
    EXPECT_EQ(at["rework"], w.rework);
  }
}

}  // namespace
}  // namespace kv::app
