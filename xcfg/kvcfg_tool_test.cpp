/*
 * Runs the built command-line tool as a child process and checks its exit status and the text it
 * prints. A helper quotes the arguments into a shell command, collects both output streams and
 * hands back status and text together. The fixture writes a parameter file with one item into a
 * temporary directory before each test, so a test may change the file without touching another.
 * Each run is a new process, so a value read back after a set has come from the file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"

namespace {

// status is the exit code, or -1 when the command could not be started or did not end by exiting.
struct ToolRun {
  int status;
  std::string output;  // standard output and error together
};

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// is written by closing, escaping and reopening: it's becomes 'it'\''s'. This keeps "Gas Gauging"
// one argument.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

ToolRun kvcfg(const std::vector<std::string>& args) {
  std::string cmd = quote(KV_KVCFG_TOOL);
  for (auto& a : args) cmd += " " + quote(a);
  // popen passes on standard output only, so the error stream is joined to it for the refusals to
  // be seen.
  cmd += " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ToolRun r{-1, ""};
  if (!p) return r;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
  // Closed only after reading to the end, as closing early could break the pipe under a tool still
  // writing. The result is a wait status, not an exit code, so it has to be unpacked.
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kv::fs::writeFileAtomic(file,
                                         "kvcfg 1\nclass: Gas Gauging\n  subclass: OL Cfg, 70\n"
                                         "    item: Q Invalid MaxV, 0, I2, 3800, 3800\n"));
  }
  // dir must be declared before file, whose initializer uses it: members are built in the order of
  // declaration.
  kv::fs::TempDir dir;
  std::string file = dir.file("dev.encr");
};

TEST_F(Tool, GetSetAndDump) {
  ToolRun get = kvcfg({"get", file, "Gas Gauging", "OL Cfg", "Q Invalid MaxV"});
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(get.output, "3800\n");
  EXPECT_EQ(kvcfg({"set", file, "Gas Gauging", "OL Cfg", "Q Invalid MaxV", "3810"}).status, 0);
  EXPECT_EQ(kvcfg({"get", file, "Gas Gauging", "OL Cfg", "Q Invalid MaxV"}).output, "3810\n");
  ToolRun dump = kvcfg({"dump", file});
  EXPECT_EQ(dump.status, 0);
  EXPECT_NE(dump.output.find("subclass OL Cfg (ID 70)"), std::string::npos) << dump.output;
  EXPECT_NE(dump.output.find("Q Invalid MaxV"), std::string::npos);
}

// An item that is not there gives 1, while a value that cannot be stored gives 2. The comma in
// "1,2" would split the item's line in the file, so set refuses it before saving and the bytes
// must stay the same.
TEST_F(Tool, FailuresSayWhyAndLeaveTheFile) {
  ToolRun missing = kvcfg({"get", file, "Gas Gauging", "OL Cfg", "Nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("no item"), std::string::npos);
  std::string before = kv::fs::readFile(file).value();
  EXPECT_EQ(kvcfg({"set", file, "Gas Gauging", "OL Cfg", "Q Invalid MaxV", "1,2"}).status, 2);
  EXPECT_EQ(kv::fs::readFile(file).value(), before);
  EXPECT_EQ(kvcfg({"frobnicate", file}).status, 2);
}

// Whole command lines: the usage on standard output for --help, one line for a refusal.
TEST_F(Tool, CommandLines) {
  // output is compared as a prefix, which suits the long usage texts. With oneLine set it must be
  // the whole output, so that nothing extra follows a refusal.
  struct {
    std::vector<std::string> args;
    int status;
    std::string output;  // its start
    bool oneLine;
  } cases[] = {
      {{"--help"}, 0, "usage: kvcfg dump FILE", false},
      {{"-h"}, 0, "usage: kvcfg dump FILE", false},
      {{"get", "--help"}, 0, "usage: kvcfg get FILE CLASS SUBCLASS ITEM\n", false},
      {{"validate", "-h"}, 0, "usage: kvcfg validate FILE...\n", false},
      {{"--version"}, 0, std::string("kvcfg ") + KV_TEST_VERSION + "\n", true},
      {{"-V"}, 0, std::string("kvcfg ") + KV_TEST_VERSION + "\n", true},
      {{}, 2, "usage: kvcfg dump FILE", false},
      {{"--foo"}, 2, "kvcfg: unknown option --foo (kvcfg --help lists the options)\n", true},
      {{"dump", file, "-x"},
       2,
       "kvcfg: unknown option -x (kvcfg --help lists the options)\n",
       true},
      {{"frobnicate", file},
       2,
       "kvcfg: unknown verb frobnicate (kvcfg --help lists the verbs)\n",
       true},
      {{"get", file, "Gas Gauging"}, 2, "kvcfg: usage: kvcfg get FILE CLASS SUBCLASS ITEM\n", true},
      {{"validate"}, 2, "kvcfg: usage: kvcfg validate FILE...\n", true},
      {{"get", "--", file, "Gas Gauging", "OL Cfg", "Q Invalid MaxV"}, 0, "3800\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const ToolRun r = kvcfg(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output.rfind(c.output, 0), 0u) << r.output;
    if (c.oneLine) {
      EXPECT_EQ(r.output, c.output);
    }
  }
}

// A value may be negative, given after its item or after --.
TEST_F(Tool, ANegativeValueIsAValue) {
  // -1250 passes as a word because it is a negative number. -x would be taken for an option, so it
  // needs the -- before it.
  EXPECT_EQ(kvcfg({"set", file, "Gas Gauging", "OL Cfg", "Q Invalid MaxV", "-1250"}).status, 0);
  EXPECT_EQ(kvcfg({"get", file, "Gas Gauging", "OL Cfg", "Q Invalid MaxV"}).output, "-1250\n");
  EXPECT_EQ(kvcfg({"set", file, "Gas Gauging", "OL Cfg", "Q Invalid MaxV", "--", "-x"}).status, 0);
  EXPECT_EQ(kvcfg({"get", file, "Gas Gauging", "OL Cfg", "Q Invalid MaxV"}).output, "-x\n");
}

// The unknown type Z9 is on the fourth line of the text, hence ":4:" in the reason. The good file
// comes first and is still reported as ok, though one bad file makes the whole status 1.
TEST_F(Tool, ValidateNamesTheBadLine) {
  std::string bad = dir.file("bad.chem");
  ASSERT_FALSE(
      kv::fs::writeFileAtomic(bad, "kvcfg 1\nclass: C\nsubclass: S, 1\nitem: x, 0, Z9, 1, 1\n"));
  ToolRun r = kvcfg({"validate", file, bad});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find(file + ": ok"), std::string::npos);
  EXPECT_NE(r.output.find(bad + ":4: item: unknown type code"), std::string::npos) << r.output;
  EXPECT_EQ(kvcfg({"validate", file}).status, 0);
}

// /dev/zero has no end, and opening a FIFO for reading normally waits for a writer. A tool that
// tried either would hang this test instead of failing an expectation.
TEST_F(Tool, RefusesSpecialFilesWithoutReadingThem) {
  std::string fifo = dir.file("fifo.chem");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string& special : {std::string("/dev/zero"), fifo}) {
    ToolRun r = kvcfg({"validate", special});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(special + ": cannot be read (not a regular file)"), std::string::npos)
        << r.output;
  }
}

}  // namespace
