#include "app/run_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/testing/headless_run.h"
#include "app/testing/result_schema.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "station/run_result.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;

// References that match the simulated pack's truth (3800 mV, 25 degC) and the load the
// simulated fixture draws for them.
const char kTrueReferences[] = "voltage=3800,temperature=25,current=-2000";

struct Ran {
  int status = 0;
  std::string out, err;
};

// kvvalmo run on a copy of the sample installation, its result file held to the schema.
class RunCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::copySampleHost(dir.file("host"));
    host = stdfs::absolute(dir.file("host")).string();
    result = dir.file("result.json");
  }
  Ran run(std::vector<std::string> args) {
    args.insert(args.end(), {"--host-folder", host, "--result", result});
    std::ostringstream out, err;
    const int status = runPack(args, out, err);
    return {status, out.str(), err.str()};
  }
  nlohmann::json resultDoc() {
    return nlohmann::json::parse(fs::readFile(result).value_or("null"));
  }

  fs::TempDir dir;
  std::string host, result;
};

// Each verdict with its exit status and its reason, the same on the last line, in the result
// and in the record's verdict; every result valid by the schema.
TEST_F(RunCommand, EachFaultGivesItsVerdictStatusAndReason) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* verdict;
    const char* reason;  // a part of the reason; "" for a pass, whose reason is empty
  } cases[] = {
      {"a pass", {"PK-4S2P", "--pack", "PK-0001", "--reference", kTrueReferences}, 0, "pass", ""},
      {"a wrong voltage reference",
       {"PK-4S2P", "--pack", "PK-0002", "--reference", "voltage=4200,temperature=25,current=-2000"},
       3,
       "fail",
       "voltage reference +10.53 % (reference 4200 mV, gauge 3800 mV), beyond the limit of 3 %"},
      {"a gauge cut off",
       {"PK-4S2P", "--pack", "PK-0003", "--reference", kTrueReferences, "--sim", "fault nack all"},
       4,
       "tester-fault",
       "does not answer"},
      {"a gauge of another type",
       {"PK-3S1P", "--pack", "PK-0004", "--reference", kTrueReferences},
       3,
       "fail",
       "the gauge is 550_1_10, the product PK-3S1P expects 551_2_01"},
      {"a sealed gauge",
       {"PK-4S2P", "--pack", "PK-0005", "--reference", kTrueReferences, "--sealed"},
       3,
       "fail",
       "sealed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove(result);
    const Ran r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    ASSERT_TRUE(stdfs::exists(result)) << r.err;
    EXPECT_EQ(testing::resultSchemaFault(result), "");
    const auto doc = resultDoc();
    EXPECT_EQ(doc["verdict"], c.verdict);
    EXPECT_EQ(doc["exit_code"], c.status);
    const std::string reason = doc["reason"];
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(reason.empty(), c.status == 0) << reason;
    const std::string last = r.out.substr(r.out.rfind("VERDICT "));
    EXPECT_EQ(last.rfind(std::string("VERDICT ") + c.verdict + " reason=\"", 0), 0u) << r.out;
    EXPECT_EQ(doc["pack"], c.args[2]);
    EXPECT_EQ(doc["product"]["name"], c.args[0]);
    if (c.status == 0) {
      EXPECT_EQ(doc["references"], nlohmann::json::parse(R"([
                  {"quantity": "voltage", "value": 3800, "unit": "mV", "source": "option",
                   "vendor": "", "model": "", "serial": "", "firmware": "", "read_at": ""},
                  {"quantity": "temperature", "value": 25, "unit": "degC", "source": "option",
                   "vendor": "", "model": "", "serial": "", "firmware": "", "read_at": ""},
                  {"quantity": "current", "value": -2000, "unit": "mA", "source": "option",
                   "vendor": "", "model": "", "serial": "", "firmware": "", "read_at": ""}])"));
    }
  }
}

// A result's references from every source hold to the schema, a meter's with its identity
// and the reading's time; one that claims a meter and names no time does not.
TEST_F(RunCommand, AResultsReferencesFromEverySourceFollowTheSchema) {
  PackRunOutcome outcome;
  outcome.verdict = Verdict::Pass;
  outcome.run.attempt = 1;
  outcome.run.product = "PK-4S2P";
  outcome.run.productSha256 = std::string(64, 'a');
  records::Reference meter{.quantity = "voltage",
                           .value = 3800.25,
                           .unit = "mV",
                           .source = "meter",
                           .vendor = "Bench Works",
                           .model = "DM-5",
                           .serial = "7",
                           .firmware = "2.1",
                           .readAt = "2027-01-01T09:15:02.125Z"};
  outcome.run.references = {
      meter,
      {.quantity = "temperature", .value = 25, .unit = "degC", .source = "typed"},
      {.quantity = "current", .value = -2000, .unit = "mA", .source = "option"},
  };
  struct Case {
    const char* name;
    std::string readAt;
    bool valid;
  };
  const Case cases[] = {{"with its time", meter.readAt, true}, {"without a time", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outcome.run.references[0].readAt = c.readAt;
    ASSERT_FALSE(fs::writeFileAtomic(result, packRunResultJson(outcome, {})));
    EXPECT_EQ(testing::resultSchemaFault(result).empty(), c.valid)
        << testing::resultSchemaFault(result);
  }
}

// A pack that passed runs again only as a rework, which the result and its attempt show.
TEST_F(RunCommand, APassedPackRunsAgainOnlyAsARework) {
  const std::vector<std::string> pack = {"PK-4S2P", "--pack", "PK-0301", "--reference",
                                         kTrueReferences};
  ASSERT_EQ(run(pack).status, 0);
  const Ran again = run(pack);
  EXPECT_EQ(again.status, 4) << again.out;
  EXPECT_NE(resultDoc()["reason"].get<std::string>().find("--rework says why"), std::string::npos);
  auto rework = pack;
  rework.insert(rework.end(), {"--rework", "new cell"});
  const Ran reworked = run(rework);
  EXPECT_EQ(reworked.status, 0) << reworked.out;
  EXPECT_EQ(testing::resultSchemaFault(result), "");
  const auto doc = resultDoc();
  EXPECT_EQ(doc["rework"], "new cell");
  EXPECT_EQ(doc["attempt"], 2);
}

// With the records unreadable the station cannot count the pack's attempts: the tester's
// fault, said before anything reaches the gauge, and a result that says so.
TEST_F(RunCommand, RecordsThatCannotBeReadAreATesterFault) {
  stdfs::remove_all(dir.file("host/Records"));
  std::ofstream(dir.file("host/Records")) << "not a folder";
  const Ran r = run({"PK-4S2P", "--pack", "PK-0201", "--reference", kTrueReferences});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_EQ(testing::resultSchemaFault(result), "");
  const auto doc = resultDoc();
  EXPECT_EQ(doc["verdict"], "tester-fault");
  EXPECT_NE(doc["reason"].get<std::string>().find("cannot be read"), std::string::npos) << doc;
  EXPECT_EQ(doc["records"].size(), 0u) << "nothing was run";
  EXPECT_NE(r.out.find("STEP chemistry not-run\n"), std::string::npos) << r.out;
}

// What the command line itself cannot be: nothing runs, no result is written.
TEST_F(RunCommand, ACommandLineNotUnderstoodRunsNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {"no product", {"--pack", "PK-1"}, 2, "kvvalmo run: a PRODUCT to run is missing"},
      {"no pack", {"PK-4S2P"}, 2, "kvvalmo run: --pack SERIAL is missing"},
      {"an unknown option",
       {"PK-4S2P", "--pack", "PK-1", "--foo"},
       2,
       "kvvalmo run: unknown option --foo (kvvalmo run --help lists the options)"},
      {"two products",
       {"PK-4S2P", "PK-3S1P", "--pack", "PK-1"},
       2,
       "kvvalmo run: unknown option PK-3S1P"},
      {"no such product", {"PK-9X9P", "--pack", "PK-1"}, 2, "PK-9X9P"},
      {"a reference not understood",
       {"PK-4S2P", "--pack", "PK-1", "--reference", "volts=3"},
       2,
       "kvvalmo run: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(stdfs::exists(result));
  }
}

TEST_F(RunCommand, HelpIsTheUsageOnStandardOutput) {
  for (const char* help : {"--help", "-h"}) {
    std::ostringstream out, err;
    EXPECT_EQ(runPack({help}, out, err), 0);
    EXPECT_EQ(out.str().rfind("usage: kvvalmo run PRODUCT --pack SERIAL", 0), 0u) << out.str();
    EXPECT_EQ(err.str(), "");
  }
}

// A product file that names a step twice over or a limit in the wrong unit is the file's
// fault, said with its key before anything reaches the gauge.
TEST_F(RunCommand, AProductFileThatCannotBeUsedIsStatusOne) {
  const std::string bad = dir.file("bad.ini");
  ASSERT_FALSE(fs::writeFileAtomic(
      bad,
      "[Product]\nName=PK\nPartNumber=PN\nDevice=550_1_10\n[Steps]\n1=cc-offset\n"
      "[Limits]\nVoltageResidual=5 V\n"));
  const Ran r = run({bad, "--pack", "PK-1", "--reference", kTrueReferences});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("VoltageResidual"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(stdfs::exists(result));
}

// The script word: the script's pack and operator, the same lines, and a verdict other than a
// pass failing its line.
TEST_F(RunCommand, AScriptRunsTheProcedureOnItsPack) {
  struct Case {
    const char* name;
    std::string script;
    int status;
    const char* said;  // in the output
  } cases[] = {
      {"a pass",
       std::string("pack PK-0101\noperator ana\nprocedure run PK-4S2P reference=") +
           kTrueReferences + "\n",
       0, "VERDICT pass reason=\"\"\n"},
      {"a wrong reference",
       "pack PK-0102\nprocedure run PK-4S2P "
       "reference=voltage=4200,temperature=25,current=-2000\n",
       3, "FAIL line 2: pack PK-0102 failed: voltage reference +10.53 %"},
      {"a cut-off gauge",
       std::string("sim fault nack all\npack PK-0103\nprocedure run PK-4S2P reference=") +
           kTrueReferences + "\n",
       4, "FAIL line 3: tester fault on pack PK-0103: the gauge does not answer"},
      {"an unknown word", "procedure run PK-4S2P colour=red\n", 1,
       "reference= and rework= each once, not colour=red"},
      {"no such product", "procedure run PK-9X9P reference=voltage=3800\n", 1, "PK-9X9P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.hostFolder = host;
    options.headless = true;
    options.script = dir.file("line.kvs");
    options.resultFile = result;
    ASSERT_FALSE(fs::writeFileAtomic(options.script, c.script));
    const auto r = testing::runCaught(options);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace kv::app
