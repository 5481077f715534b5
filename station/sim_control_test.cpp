// The station's sim words as each face meets them: the command line's --sim words checked and
// run on a session, and the gauge that "device sim" chooses.
#include "station/sim_control.h"

#include <gtest/gtest.h>

#include <sstream>

#include "gauge/cal_style.h"
#include "platform/clock/clock.h"
#include "platform/ui/dialogs.h"
#include "sim/sim_meter.h"

namespace kv::app {
namespace {

// The style words come from gauge::calStyleUsage(), so this expected text follows the styles the
// gauge code knows. The cases below use it bare or with the word that does not fit appended.
const std::string kChoiceUsage = "usage: device sim [style=" + gauge::calStyleUsage() +
                                 "] [devtype=HEX] [fw=HEX] [sealed=0|1] [flash-ms=0..60000]";

// The session is built on the clock and the dialogs, so they are declared before it and outlive
// it. Tests that loop over cases build their own session and clock but share these dialogs.
class SimWords : public ::testing::Test {
 protected:
  VirtualClock clock;
  ui::ScriptedDialogs dialogs;
  HostSession session{KV_STAGE_DIR, clock, dialogs};
};

// Each case goes through checkSimWords and applySimWords, which must agree. Only the second writes
// output, and that output shows how far the words ran: of "status", "cca x", "status" just the
// first prints, because the run stops at the bad word.
TEST_F(SimWords, TheCommandLinesWordsAreCheckedAndRunInOrderUntilOneFails) {
  struct Case {
    std::vector<std::string> words;
    std::string failure;  // empty: all run
    std::string output;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{"status"}, "", "STATUS word=0000 mode=normal\n"},
      {{"fault sealed 1", "status"}, "", "STATUS word=2000 mode=normal\n"},
      {{"status", "cca x", "status"},
       "--sim \"cca x\": usage: sim cca SECONDS (0 to 86400) (\"x\" does not fit)",
       "STATUS word=0000 mode=normal\n"},
      {{"df \"104"}, "--sim \"df \"104\": a quote is not closed", ""},
      {{"nothing"}, "--sim \"nothing\": usage: sim truth", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.empty() ? "none" : c.words.back());
    // A new session for each case keeps one case's faults out of the next: "fault sealed 1" turns
    // the status word from 0000 to 2000, and the case after it expects 0000 again.
    VirtualClock fresh;
    HostSession s(KV_STAGE_DIR, fresh, dialogs);
    std::string error;
    ASSERT_TRUE(s.openDevice({}, &error)) << error;
    std::ostringstream out;
    std::string checked, applied;
    EXPECT_EQ(checkSimWords(c.words, checked), c.failure.empty());
    EXPECT_EQ(applySimWords(c.words, s, out, applied), c.failure.empty());
    // Compares just the start of the message, so the "nothing" case can give the first words of
    // the long list of usages. Where no failure is expected this compares empty text, and the
    // return values above decide.
    EXPECT_EQ(applied.substr(0, c.failure.size()), c.failure);
    EXPECT_EQ(checked, applied) << "checked as they run";
    EXPECT_EQ(out.str(), c.output);
  }
}

// The same refusal arrives in two forms: applySimWords puts the --sim words before the reason,
// runSimLine gives the reason alone. Neither writes any output.
TEST_F(SimWords, AGaugeThatIsNoSimulatorRefusesThem) {
  session.useAbsentDevice();
  std::ostringstream out;
  std::string error;
  EXPECT_FALSE(applySimWords({"status"}, session, out, error));
  EXPECT_EQ(error, "--sim \"status\": the device is not the simulator");
  EXPECT_FALSE(runSimLine("sim status", session, out, error));
  EXPECT_EQ(error, "the device is not the simulator");
  EXPECT_EQ(out.str(), "");
}

const std::string kMeterUsage =
    "usage: sim meter [gain=0.01..100] [offset=-1000..1000] [noise=0..1] "
    "[mode=follow|dc-volts|ac-volts|dc-amps|ac-amps|ohms|continuity|capacitance|diode|"
    "temperature|frequency] [silent=0|1] [seed=0..4294967295]";

// The lines of one case share a session, so settings add up until the closing "sim meter" shows
// them. The third case sets two words and still expects gain=1 and seed=1, the values of a meter
// nobody has set.
TEST_F(SimWords, TheMeterWordsSetTheBenchMeterAndShowIt) {
  struct Case {
    std::vector<std::string> lines;  // run in order, the last one's output and failure kept
    std::string output;
    std::string failure;  // empty: all ran
  };
  const Case cases[] = {
      {{"sim meter"}, "METER gain=1 offset=0 noise=0 mode=follow silent=0 seed=1\n", ""},
      {{"sim meter gain=1.002 offset=-0.003 noise=0.001 seed=9", "sim meter"},
       "METER gain=1.002 offset=-0.003 noise=0.001 mode=follow silent=0 seed=9\n",
       ""},
      {{"sim meter mode=ohms silent=1", "sim meter"},
       "METER gain=1 offset=0 noise=0 mode=ohms silent=1 seed=1\n",
       ""},
      {{"sim meter mode=ohms", "sim meter mode=follow", "sim meter"},
       "METER gain=1 offset=0 noise=0 mode=follow silent=0 seed=1\n",
       ""},
      {{"sim meter gain=0"}, "", kMeterUsage + " (\"gain=0\" does not fit)"},
      {{"sim meter noise=2"}, "", kMeterUsage + " (\"noise=2\" does not fit)"},
      {{"sim meter mode=volts"}, "", kMeterUsage + " (\"mode=volts\" does not fit)"},
      {{"sim meter range=10"}, "", kMeterUsage + " (\"range=10\" does not fit)"},
      {{"sim meter silent"}, "", kMeterUsage + " (\"silent\" does not fit)"},
      {{"sim meter offset=0.5 offset=x"}, "", kMeterUsage + " (\"offset=x\" does not fit)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.back());
    VirtualClock fresh;
    HostSession s(KV_STAGE_DIR, fresh, dialogs);
    std::string error;
    ASSERT_TRUE(s.openDevice({}, &error)) << error;
    std::string checked, failure;
    std::ostringstream out;
    bool ran = true;
    for (const std::string& line : c.lines) {
      // Emptied before each line, so the text compared below is the last line's alone.
      out.str("");
      ran = runSimLine(line, s, out, failure);
    }
    EXPECT_EQ(ran, c.failure.empty());
    EXPECT_EQ(failure, c.failure);
    // Checks the last line after it has run: checking needs no session and must give the very
    // reason that running gave.
    EXPECT_EQ(checkSimLine(c.lines.back(), checked), c.failure.empty());
    EXPECT_EQ(checked, failure) << "checked as they run";
    EXPECT_EQ(out.str(), c.output);
  }
}

// Follows the words through to the meter's answers. Gain is applied before offset: a truth of
// 15000 reads as 15 * 1.01 + 0.1 = 15.25, and -2000 as -2 * 1.01 + 0.1 = -1.92.
TEST_F(SimWords, TheMeterReadsWhatTheWordsSet) {
  std::string error;
  ASSERT_TRUE(session.openDevice({}, &error)) << error;
  std::ostringstream out;
  ASSERT_TRUE(runSimLine("sim truth voltage=15000 current=-2000", session, out, error)) << error;
  ASSERT_TRUE(runSimLine("sim meter gain=1.01 offset=0.1", session, out, error)) << error;
  // Taken once and used to the end: later sim lines change this same meter.
  sim::SimMeter& meter = session.simulator()->meter();
  // With value_or a meter that gives no answer reads as 0 and fails the comparison, where
  // std::stod on an empty optional could not be called.
  EXPECT_NEAR(std::stod(meter.answer("MEAS:VOLT:DC?").value_or("0")), 15.25, 1e-9);
  EXPECT_NEAR(std::stod(meter.answer("MEAS:CURR:DC?").value_or("0")), -1.92, 1e-9);
  // A mode other than follow pins the meter: the CONF request for DC volts that comes next leaves
  // it on ac-volts.
  ASSERT_TRUE(runSimLine("sim meter mode=ac-volts", session, out, error)) << error;
  EXPECT_FALSE(meter.answer("CONF:VOLT:DC"));
  EXPECT_EQ(meter.mode(), "ac-volts") << "stuck where the knob was left";
  ASSERT_TRUE(runSimLine("sim meter silent=1", session, out, error)) << error;
  EXPECT_FALSE(meter.answer("*IDN?"));
  EXPECT_EQ(meter.settings().gain, 1.01) << "a word leaves the other settings as they were";
}

// Needs no session, since these words are read before a gauge exists. The refused numbers sit just
// past their limits: 60001 against 60000, and 10000, read as hex, is one more than FFFF. A word
// that is no key=value pair, "turbo", gets the bare usage.
TEST(SimChoiceWords, ChooseTheSimulatedGaugeOrSayTheUsage) {
  struct Case {
    std::vector<std::string> words;
    std::string failure;  // empty: read
  };
  const Case cases[] = {
      {{}, ""},
      {{"style=6", "devtype=0550", "fw=0110", "sealed=1", "flash-ms=0"}, ""},
      {{"style=7"}, std::string(kChoiceUsage) + " (\"style=7\" does not fit)"},
      {{"flash-ms=60001"}, std::string(kChoiceUsage) + " (\"flash-ms=60001\" does not fit)"},
      {{"devtype=10000"}, std::string(kChoiceUsage) + " (\"devtype=10000\" does not fit)"},
      {{"turbo"}, kChoiceUsage},
  };
  for (const auto& c : cases) {
    SimChoice choice;
    std::string failure;
    EXPECT_EQ(readSimChoice(c.words, choice, failure), c.failure.empty());
    EXPECT_EQ(failure, c.failure);
  }
  SimChoice choice;
  std::string failure;
  ASSERT_TRUE(readSimChoice({"style=6", "devtype=0550", "fw=0110", "sealed=1", "flash-ms=0"},
                            choice, failure));
  // devtype and fw are read as hex without a prefix, so "0550" is 0x0550 and not decimal 550.
  EXPECT_EQ(choice.style, 6);
  EXPECT_EQ(choice.deviceType, 0x0550);
  EXPECT_EQ(choice.firmware, 0x0110);
  EXPECT_TRUE(choice.sealed);
  EXPECT_EQ(choice.flashWriteMs, 0);
}

}  // namespace
}  // namespace kv::app
