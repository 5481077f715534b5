// The helpers every program-running test stands on: a fault here would show as a fault of the
// program under test, or as a test that hangs.
#include "platform/testing/child_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace kv::testing {
namespace {

constexpr size_t kMoreThanAPipeHolds = 1 << 20;

TEST(ChildProcess, RunGivesTheStatusAndWhatTheProgramSaid) {
  const struct Case {
    const char* name;
    std::vector<std::string> argv;
    Env env;
    Output output;
    std::string input;
    int status;
    std::string out, err;
  } cases[] = {
      {"apart",
       {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"},
       {},
       Output::Apart,
       "",
       3,
       "out\n",
       "err\n"},
      {"together, in the order written",
       {"/bin/sh", "-c", "echo one; echo two >&2; echo three"},
       {},
       Output::Together,
       "",
       0,
       "one\ntwo\nthree\n",
       ""},
      {"its input", {"/bin/cat"}, {}, Output::Apart, "a\nb\n", 0, "a\nb\n", ""},
      {"no input is an input at its end", {"/bin/cat"}, {}, Output::Apart, "", 0, "", ""},
      {"variables added and replaced",
       {"/bin/sh", "-c", "echo \"$KV_ADDED $HOME\""},
       {{"KV_ADDED", "added"}, {"HOME", "/nowhere"}},
       Output::Apart,
       "",
       0,
       "added /nowhere\n",
       ""},
      {"ended by a signal",
       {"/bin/sh", "-c", "kill -TERM $$"},
       {},
       Output::Apart,
       "",
       128 + 15,
       "",
       ""},
      {"a program that cannot be run",
       {"/nonexistent/program"},
       {},
       Output::Apart,
       "",
       127,
       "",
       "/nonexistent/program: No such file or directory\n"},
      {"much on standard error while standard output is read",
       {"/bin/sh", "-c", "head -c 1048576 /dev/zero >&2; echo done"},
       {},
       Output::Apart,
       "",
       0,
       "done\n",
       std::string(kMoreThanAPipeHolds, '\0')},
      {"an input it does not read",
       {"/bin/true"},
       {},
       Output::Apart,
       std::string(kMoreThanAPipeHolds, 'x'),
       0,
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.argv, c.env, c.output, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err.size(), c.err.size());
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(ChildProcess, AProgramTheTestCannotRunFailsItWithTheInstallHint) {
  EXPECT_EQ(requiredProgram("sh", "/bin/sh", "dash"), "/bin/sh");
  EXPECT_NONFATAL_FAILURE(requiredProgram("frob", "/nonexistent/frob", "frob-tools"),
                          "frob cannot be run (/nonexistent/frob): install Debian's frob-tools "
                          "(./kv installs it)");
}

}  // namespace
}  // namespace kv::testing
