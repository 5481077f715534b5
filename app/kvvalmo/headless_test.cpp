/*
 * Runs whole scripts through runHeadless and judges them by the exit status, the text on the two
 * standard streams and the files left in the host folder. SetUp builds that folder and fills in
 * the options. A test then adjusts the options and calls run, which writes the script, runs it and
 * stores the caught output in out and err for the checks that follow.
 */
#include "app/kvvalmo/headless.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <tuple>

#include "platform/clock/wall_time.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;

// A headless run on a copy of the sample installation with the built libraries (never the
// staged settings, which other runs change), its output caught.
class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::copy(KV_SAMPLE_SOURCE, dir.file("host"), stdfs::copy_options::recursive);
    // copy_file neither creates folders nor overwrites, so the sample must already hold Plugins,
    // without these three libraries, or SetUp throws.
    for (const char* lib : {"libxCfgReader.so", "libkv52r280Cal.so", "libkvChem_Tarn.so"})
      stdfs::copy_file(std::string(KV_STAGE_DIR) + "/Plugins/" + lib,
                       dir.file(std::string("host/Plugins/") + lib));
    options.hostFolder = dir.file("host");
    options.headless = true;
    options.script = dir.file("run.kvs");
  }
  int run(const std::string& script) {
    EXPECT_FALSE(fs::writeFileAtomic(options.script, script));
    std::ostringstream out, err;
    auto* oldOut = std::cout.rdbuf(out.rdbuf());
    auto* oldErr = std::cerr.rdbuf(err.rdbuf());
    int rc = runHeadless(options);
    // The old buffers go back before the local streams are destroyed; otherwise cout and cerr
    // would keep pointing at dead buffers.
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    this->out = out.str();
    this->err = err.str();
    return rc;
  }

  fs::TempDir dir;
  Options options;
  std::string out, err;
};

TEST_F(Headless, SimWordsReachTheGaugeBeforeTheHostsFirstTransfer) {
  options.simCommands = {"fault nack all", "truth voltage=3650"};
  ASSERT_EQ(run("sim log\nsim fault clear\nbus read 08 2\n"), 0) << out << err;
  // rfind from position 0 can only match at the start, so this log line must be the very first
  // output.
  EXPECT_EQ(out.rfind("LOG t=0 addr=AA cmd=00 write status=772 data=01 00\n", 0), 0u)
      << "the identification meets the mute gauge\n"
      << out;
  EXPECT_NE(out.find("BUS status=0 data="), std::string::npos) << out;
}

TEST_F(Headless, BadSimWordsAreTheCommandLinesFault) {
  options.simCommands = {"cca soon"};
  // The word check returns 2 before a runner exists, so the valid bus read never prints.
  EXPECT_EQ(run("bus read 08 2\n"), 2) << out;
  EXPECT_EQ(err.rfind("kvvalmo: --sim \"cca soon\": usage: sim cca SECONDS", 0), 0u) << err;
  EXPECT_EQ(out, "");
}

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
  auto fields = [](const DateTime& d) {
    return std::make_tuple(d.year, d.month, d.day, d.hour, d.minute, d.second);
  };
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
  // Tuples compare from the year down, so a run crossing midnight still orders correctly: day 2 at
  // 00:00:00 follows day 1 at 23:59:59. Equality is allowed because stamps hold whole seconds.
  EXPECT_LE(fields(before), fields(stamp)) << *log;
  EXPECT_LE(fields(stamp), fields(after)) << *log;
}

}  // namespace
}  // namespace kv::app
