// The shim preloaded into a real program: the probe opens the node and reads a word.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "simbus/shim/fake_daemon.h"

namespace kv::app::i2cshim {
namespace {

struct ProbeRun {
  int status = -1;
  std::string output;  // standard output and error together
};

// `args` run with the shim preloaded and `env`.
ProbeRun preloaded(std::vector<std::string> args, std::vector<std::string> env) {
  env.push_back(std::string("LD_PRELOAD=") + KV_SHIM_LIBRARY);
  env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ProbeRun run;
  char chunk[256];
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
    run.output.append(chunk, static_cast<size_t>(n));
  ::close(out[0]);
  if (spawned == 0) ::waitpid(pid, &run.status, 0);
  return run;
}

// The probe on `node`, reading command 0x08 of 0x55, with the shim preloaded and `env`.
ProbeRun probe(const std::string& node, std::vector<std::string> env) {
  return preloaded({KV_SHIM_PROBE, node, "0x55", "0x08"}, std::move(env));
}

const char* const kWarning =
    "kvi2cshim: KV_I2C_BUS and KV_I2C_SOCKET must both be set; /dev/i2c-* is not simulated\n";

TEST(PreloadTest, ReadsAWordFromTheDaemon) {
  FakeDaemon daemon({ok({0x34, 0x12})});
  const ProbeRun run = probe("/dev/i2c-3", {"KV_I2C_BUS=3", "KV_I2C_SOCKET=" + daemon.path()});
  EXPECT_EQ(run.output, "0x1234\n");
  EXPECT_EQ(run.status, 0);
  const auto seen = daemon.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(shown(seen[0].messages), "W55:08 R55#2");
}

TEST(PreloadTest, NoDaemonIsNoDevice) {
  fs::TempDir dir;
  const ProbeRun run =
      probe("/dev/i2c-3", {"KV_I2C_BUS=3", "KV_I2C_SOCKET=" + dir.file("none.sock")});
  EXPECT_EQ(run.output, "open: No such device\n");
}

// /dev/null stands for any other file: the real open succeeds and the real ioctl refuses.
TEST(PreloadTest, OtherPathsAreTheSystemsOwn) {
  FakeDaemon daemon({ok({0x34, 0x12})});
  const ProbeRun run = probe("/dev/null", {"KV_I2C_BUS=3", "KV_I2C_SOCKET=" + daemon.path()});
  EXPECT_EQ(run.output, "slave: Inappropriate ioctl for device\n");
  EXPECT_TRUE(daemon.requests().empty());
}

TEST(PreloadTest, WithoutTheSettingsNothingIsSimulatedAndTheProgramIsTold) {
  FakeDaemon daemon({ok({0x34, 0x12})});
  const std::vector<std::vector<std::string>> settings = {
      {"KV_I2C_SOCKET=" + daemon.path()},
      {"KV_I2C_BUS=3"},
      {"KV_I2C_BUS=x3", "KV_I2C_SOCKET=" + daemon.path()},
      {"KV_I2C_BUS=10000", "KV_I2C_SOCKET=" + daemon.path()}};
  for (const auto& env : settings) {
    const ProbeRun run = probe("/dev/i2c-3", env);
    EXPECT_EQ(run.output.substr(0, std::string(kWarning).size()), kWarning) << env[0];
    EXPECT_EQ(run.output.find("0x1234"), std::string::npos) << env[0];
  }
  EXPECT_TRUE(daemon.requests().empty());
}

// What the program holds after each thing done to the node's descriptor: the node where the
// descriptor is one of its duplicates, else the file now at that number, untouched.
TEST(PreloadTest, TheNodeFollowsItsDescriptorsLife) {
  const std::string word = "W55:08 R55#2";
  const struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> requests;  // the transfers the daemon saw
  } cases[] = {
      {"pipe-over-node", "pipe carried ok\n", {}},
      {"pipe-over-node-dup3", "pipe carried ok\n", {}},
      {"fclose-then-socket", "socket carried ok\n", {}},
      {"close-then-socket", "socket carried ok\n", {}},
      {"system-call-close-then-socket", "socket carried ok\n", {}},
      {"close-range-then-socket", "socket carried ok\n", {}},
      {"closefrom-then-socket", "socket carried ok\n", {}},
      {"close-range-cloexec", "word 0x1234\n", {word}},
      {"dup-then-close", "word 0x1234\n", {word}},
      {"dup2-then-close", "word 0x1234\n", {word}},
      {"dup3-then-close", "word 0x1234\nclose-on-exec on\n", {word}},
      {"dupfd-then-close", "word 0x1234\nclose-on-exec off\n", {word}},
      {"dupfd-cloexec-then-close", "word 0x1234\nclose-on-exec on\n", {word}},
      {"fdopen",
       "stream word 0x1234\nfseek: Illegal seek\nclosed with the stream\n",
       {"W55:08", "R55#2"}},
      {"fopen",
       "stream word 0x1234\nfseek: Illegal seek\nclosed with the stream\n",
       {"W55:08", "R55#2"}},
      {"fopen-other", "/dev/null written\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A word read is one transfer; a stream writes the command, then reads on its own.
    std::deque<Answer> answers;
    if (c.requests.size() == 2) answers.push_back(ok());
    if (!c.requests.empty()) answers.push_back(ok({0x34, 0x12}));
    FakeDaemon daemon(answers);
    const ProbeRun run = preloaded({KV_SHIM_DESCRIPTOR_PROBE, "/dev/i2c-3", c.name},
                                   {"KV_I2C_BUS=3", "KV_I2C_SOCKET=" + daemon.path()});
    EXPECT_EQ(run.output, c.output);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "status " << run.status << (WIFSIGNALED(run.status) ? ": hung, ended by its alarm" : "");
    std::vector<std::string> seen;
    for (const wire::Request& r : daemon.requests()) seen.push_back(shown(r.messages));
    EXPECT_EQ(seen, c.requests);
  }
}

}  // namespace
}  // namespace kv::app::i2cshim
