/*
 * Drives ScriptRunner through script text and compares the printed output, the exit status and the
 * reasons. The fixture gives each test its own installation folder and a virtual clock. Its run
 * and ok helpers build a new runner per call, so a session and its simulated gauge last one call,
 * while changed files and elapsed time carry over to the next call in the same test. Tests that
 * must reach the session, the dialogs or the flushes build a runner themselves.
 */
#include "automation/script_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"
#include "platform/ui/chart.h"
#include "station/sim_control.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;

// A copy of the sample installation (never the staged one, which other runs may be
// writing) with the test panel installed as the calibration plug-in.
class Runner : public ::testing::Test {
 protected:
  // copy_file throws when its target exists unless told to overwrite. Only the calibration
  // plug-in's copy may replace a file, so a reader library already in the sample would fail the
  // fixture's tests here.
  void SetUp() override {
    stdfs::copy(KV_SAMPLE_SOURCE, dir.path(), stdfs::copy_options::recursive);
    stdfs::copy_file(KV_READER_LIBRARY, dir.file("Plugins/libxCfgReader.so"));
    stdfs::copy_file(KV_PANEL_PLUGIN, dir.file("Plugins/libkv52r280Cal.so"),
                     stdfs::copy_options::overwrite_existing);
  }
  // Runs the script; the output and the exit status.
  std::pair<int, std::string> run(const std::string& script) {
    // The runner writes to out until it is destroyed, so out is declared first and outlives it.
    std::ostringstream out;
    ScriptRunner runner(dir.path(), clock, out);
    std::istringstream in(script);
    int rc = runner.run(in);
    return {rc, out.str()};
  }
  // For scripts expected to succeed. EXPECT rather than ASSERT, because a fatal assertion can only
  // return from a void function; the output of a failed script is still returned for the caller's
  // own checks.
  std::string ok(const std::string& script) {
    auto [rc, out] = run(script);
    EXPECT_EQ(rc, 0) << out;
    return out;
  }

  fs::TempDir dir;
  // Reads 0 until a script waits and then exactly the time waited, so tests can compare it to the
  // millisecond. Successive runners in one test share it.
  VirtualClock clock;
};

TEST(ScriptWords, QuotesAndEscapes) {
  std::vector<std::string> w;
  ASSERT_TRUE(splitWords(R"(type txtEntry(0) "a \"quoted\" \\ text"  x)", w));
  EXPECT_EQ(w, (std::vector<std::string>{"type", "txtEntry(0)", R"(a "quoted" \ text)", "x"}));
  // A quote may open in the middle of a word: caption= and the quoted part join into one word, and
  // the quotes themselves are dropped.
  ASSERT_TRUE(splitWords(R"(expect state lbl caption="two words")", w));
  EXPECT_EQ(w.back(), "caption=two words");
  // An empty pair of quotes is still a word, which is how a script passes an empty value.
  ASSERT_TRUE(splitWords(R"(answer "")", w));
  EXPECT_EQ(w, (std::vector<std::string>{"answer", ""}));
  EXPECT_FALSE(splitWords(R"(type x "open)", w));
  // In a raw literal the escapes reach splitWords as typed, and the expected text holds the real
  // line break, tab and control bytes. \q is no escape, and \x4 has one hex digit where \x01 has
  // two, so both stay as written.
  ASSERT_TRUE(splitWords(R"(expect message "two\nlines\tand\x01\r" a\nb "\q\x4")", w));
  EXPECT_EQ(w, (std::vector<std::string>{"expect", "message", "two\nlines\tand\x01\r", R"(a\nb)",
                                         R"(\q\x4)"}))
      << "escapes inside quotes only; a backslash that starts none stays";
}

TEST_F(Runner, EveryPrintedFieldIsOneLine) {
  std::ostringstream out;
  ScriptRunner runner(dir.path(), clock, out);
  // The box is put straight into the runner's own dialogs, so neither a plug-in nor a session is
  // needed to print it.
  runner.dialogs().msgBox("Step 1 failed.\nCheck the \"pack\"\x7F\x02", 0, "Two\r\nlines");
  std::string failure;
  ASSERT_TRUE(runner.runLine("messages", failure)) << failure;
  EXPECT_EQ(out.str(),
            "MSG style=0 title=\"Two\\r\\nlines\" text=\"Step 1 failed.\\nCheck the "
            "\\\"pack\\\"\\x7F\\x02\" answer=ok\n");
  // The script's quoted \n is decoded before the comparison, so it matches the real line break in
  // the box.
  runner.dialogs().msgBox("a\nb", 0, "T");
  EXPECT_TRUE(runner.runLine(R"(expect message "a\nb")", failure)) << failure;
}

TEST_F(Runner, LoadsAPluginWithTheHostsPropertiesAndCallsItsMembers) {
  std::string out =
      ok("# comment line\n"
         "plugin cal\n"
         "get TargetInfo\n"
         "show\n"
         "show\n"
         "call Shows\n"
         "get Caption\n");
  // Comparing the whole output also proves that the comment line, plugin and show print nothing. A
  // call prints its result after an arrow, a property after an equals sign.
  EXPECT_EQ(out, "TargetInfo=550.1.10\nShows -> 2\nCaption=Panel\n");
}

TEST_F(Runner, UserActionsAndWhatTheScreenShows) {
  // The answer is queued before the click that shows the box. With no, the count stays at 1; with
  // yes the same click reaches 2, as the test of the queue shows. Checking chkOption twice leaves
  // it at 1, since the command sets the value and does not toggle it.
  std::string out =
      ok("plugin cal\nshow\n"
         "answer no\n"
         "click btnCount\n"
         "state lblCount\n"
         "check chkOption 1\ncheck chkOption 1\n"
         "expect state chkOption value=1\n"
         "type txtEntry(0) \"-2000 mA\"\n"
         "expect state txtEntry(0) \"text=-2000 mA\"\n"
         "gridclick grdList 2 1\n"
         "get Picked\n"
         "grid grdList\n"
         "hover lblHover\n"
         "wheel grdList -120\n"
         "get Wheel\n");
  EXPECT_NE(out.find("lblCount visible=1 enabled=1 caption=\"1\" bold=0\n"), std::string::npos)
      << out;
  // gridclick names row 2, and the grid printed afterwards shows 315 in that row.
  EXPECT_NE(out.find("Picked=315\n"), std::string::npos) << out;
  EXPECT_NE(out.find("row 0: ID\t\nrow 1: 1210\t\nrow 2: 315\t\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Wheel=-120\n"), std::string::npos) << out;
}

TEST_F(Runner, ChartPrintsEachSeriesAndIsRefusedForAnythingElse) {
  std::ostringstream out;
  ScriptRunner runner(dir.path(), clock, out);
  std::string why;
  ASSERT_TRUE(runner.runLine("plugin cal", why)) << why;
  // The chart is added by hand to the newest plug-in's surface, where the script's control lookup
  // searches first. The surface exists only once the plugin line has run.
  auto& chart = runner.session()->plugins().back()->control->surface().add<ui::Chart>("chtTest");
  chart.addSeries("voltage", "mV", 0);
  chart.addSeries("temperature", "degC", 1);
  chart.addSeries("current", "mA", 2);
  chart.setHistorySeconds(2e6);  // a late time in the printed form, the early points kept
  chart.append(0, 0.1, 3850);
  chart.append(0, 2.4, 3851.25);
  chart.append(1, 1234567.5, 24.3);
  ASSERT_TRUE(runner.runLine("chart chtTest", why)) << why;
  // last= is the time and the value of the newest point, or a dash for a series without points.
  // Numbers keep six significant digits: 3851.25 prints whole, while 1234567.5 becomes
  // 1.23457e+06.
  EXPECT_EQ(out.str(),
            "SERIES name=voltage points=2 last=2.4,3851.25\n"
            "SERIES name=temperature points=1 last=1.23457e+06,24.3\n"
            "SERIES name=current points=0 last=-\n");
  // A control of another kind and a control that does not exist get different reasons. A missing
  // argument is refused with the usage before any lookup.
  EXPECT_FALSE(runner.runLine("chart grdList", why));
  EXPECT_EQ(why, "grdList is not a chart");
  EXPECT_FALSE(runner.runLine("chart chtNone", why));
  EXPECT_EQ(why, "no control chtNone");
  EXPECT_FALSE(runner.runLine("chart", why));
  EXPECT_EQ(why.rfind("usage: chart CTRL", 0), 0u) << why;
}

// What the feeding program reads at each flush: every mark ends a flushed reply.
struct FlushLog : std::stringbuf {
  std::vector<std::string> seen;
  // Flushing the stream ends up here. Each entry is the whole text so far, not just the newest
  // reply, so the entries are growing prefixes of the output. Returning 0 reports success and
  // keeps the stream usable.
  int sync() override {
    seen.push_back(str());
    return 0;
  }
};

TEST_F(Runner, ReplyMarksEndEachLinesReplyAndAFailureDoesNotEndTheRun) {
  FlushLog log;
  std::ostream out(&log);
  ScriptRunner runner(dir.path(), clock, out);
  runner.setReplyMarks(true);
  std::istringstream in(
      "# a comment\n"
      "\n"
      "plugin cal\n"
      "get TargetInfo\n"
      "bogus 1\n"
      "   \t\n"
      "expect message \"two\\nlines\"\n"
      "get Caption\n");
  // The status still tells of the failure although the lines after it ran.
  EXPECT_EQ(runner.run(in), 1) << "a line failed";
  const std::string want =
      "OK 3\n"
      "TargetInfo=550.1.10\nOK 4\n"
      "ERR 5 unknown command \"bogus\"\n"
      "ERR 7 no message \"two\\nlines\" was shown\n"
      "Caption=Panel\nOK 8\n";
  EXPECT_EQ(log.str(), want);
  for (const char* mark : {"OK 3\n", "OK 4\n", "ERR 5", "ERR 7", "OK 8\n"}) {
    const size_t at = want.find(mark), end = want.find('\n', at) + 1;
    // Takes the expected text up to the end of the mark's line and looks for a flush that saw
    // exactly that much. For OK 3 this is the first five characters. A flush that came only after
    // the next reply would hold more and not match.
    EXPECT_NE(std::find(log.seen.begin(), log.seen.end(), want.substr(0, end)), log.seen.end())
        << "flushed after " << mark;
  }
  EXPECT_EQ(runner.failedLine(), 5);
  EXPECT_EQ(runner.failure(), "unknown command \"bogus\"");
}

TEST_F(Runner, WithoutReplyMarksTheFirstFailureEndsTheRun) {
  auto [rc, out] = run("plugin cal\nbogus\nget Caption\n");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, "FAIL line 2: unknown command \"bogus\"\n");
}

TEST_F(Runner, MessagesAndFileDialogsAnswerFromTheQueue) {
  // The single queued yes serves the first click, which therefore counts to 2. The second click
  // finds no answer queued and its box still gets one. Two clicks make the two boxes expected
  // next. Each choose is queued ahead of the click that opens its file dialog, and cancel is a
  // choice like a path.
  std::string out =
      ok("plugin cal\nshow\n"
         "answer yes\n"
         "click btnCount\n"
         "expect state lblCount caption=2\n"
         "click btnCount\n"
         "expect message \"Counted. Again?\"\n"
         "expect message \"Counted. Again?\"\n"
         "choose cancel\nclick btnOpen\nget Picked\n"
         "choose /tmp/x.chem\nclick btnOpen\nget Picked\n"
         "messages\n");
  EXPECT_NE(out.find("Picked=cancel\nPicked=/tmp/x.chem\n"), std::string::npos) << out;
  EXPECT_NE(out.find("FILE open title=\"Open chem File\" file=\"/tmp/x.chem\"\n"),
            std::string::npos)
      << out;
  // The same box is first printed and then expected. Printing moves past it, so the expectation
  // fails. The printed line also shows that a box of style 4 is answered yes when nothing is
  // queued.
  auto [rc, fail] =
      run("plugin cal\nshow\nclick btnCount\nmessages\nexpect message \"Counted. Again?\"\n");
  EXPECT_EQ(rc, 1) << "messages consumed what was shown";
  EXPECT_NE(fail.find("MSG style=4 title=\"Panel\" text=\"Counted. Again?\" answer=yes\n"),
            std::string::npos)
      << fail;
}

TEST_F(Runner, WaitLetsTimersTickAndFormsAreFound) {
  // The form is found by its own path and its label by a search inside it, after the plug-in's
  // surface has been tried.
  std::string out =
      ok("plugin cal\nshow\n"
         "wait 3.5\n"
         "get Ticks\n"
         "click btnForm\n"
         "state frmWait\n"
         "expect state lblWait caption=Waiting\n");
  // The half second after the third tick adds no fourth.
  EXPECT_NE(out.find("Ticks=3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("frmWait visible=1"), std::string::npos) << out;
  EXPECT_EQ(clock.monotonicMs(), 3500);
}

TEST_F(Runner, SimulatorAndBusCommands) {
  // The truth and error settings come first because the readings follow from them: 4000 mV times
  // the gain of 0.9975 is 3990 mV. The nack on command 08 is armed for one transfer, so of the two
  // reads after it the first fails and the second is good.
  std::string out =
      ok("device sim style=6 devtype=0550 fw=0110\n"
         "sim truth voltage=4000 temp=25 current=-2000\n"
         "sim error voltage_gain=0.9975\n"
         "bus read 08 2\n"
         "bus write 00 01 00\n"
         "bus read 00 2\n"
         "bus read 00 2 addr=16\n"
         "sim poke 104 30 AB CD\n"
         "sim df 105\n"
         "sim status\n"
         "sim cca 5\n"
         "sim status\n"
         "sim fault nack 08 1\n"
         "bus read 08 2\n"
         "bus read 08 2\n"
         "sim fault clear\n");
  // Bus words come low byte first: 96 0F is 0x0F96, which is 3990.
  EXPECT_NE(out.find("BUS status=0 data=96 0F\n"), std::string::npos) << out;  // 3990 mV
  // 50 05 is 0x0550, the devtype chosen in the first line. The same read at another address gets
  // no data and status 772.
  EXPECT_NE(out.find("BUS status=0\nBUS status=0 data=50 05\nBUS status=772 data=\n"),
            std::string::npos)
      << out;
  // Data flash is stored high byte first, unlike the words on the bus: F8 30 is 0xF830, or -2000
  // as a signed 16-bit value.
  EXPECT_NE(out.find("DF 105: F8 30"), std::string::npos) << out;  // Cal Current -2000
  EXPECT_NE(out.find("STATUS word=0000 mode=normal\nSTATUS word=0800 mode=normal\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("BUS status=772 data=\nBUS status=0 data=96 0F\n"), std::string::npos) << out;

  // A new call means a new session and gauge, so this log begins with its own identification.
  std::string image = ok("sim poke 104 30 AB CD\nsim image\nsim log\n");
  EXPECT_NE(image.find("ROW 31: "), std::string::npos);
  EXPECT_NE(image.find("LOG t=0 addr=AA cmd=00 write status=0 data=01 00\n"), std::string::npos)
      << "the host's identification is the first transfer";
}

TEST_F(Runner, FaultsAndSettingsReachTheSimulator) {
  // Each fault is cleared before the next step that needs a working gauge. sim key must come
  // before the two key writes, which have to match it. The last of the three writes, 00 0F, is the
  // word 0x0F00 sent low byte first, and it is what leaves the gauge in ROM mode.
  std::string out =
      ok("sim fault sealed 1\n"
         "sim status\n"
         "sim fault sealed 0\n"
         "sim fault drop-commit 1\n"
         "sim fault busy-stuck 1\n"
         "bus write 00 0A 00\n"
         "wait 10\n"
         "sim status\n"
         "sim fault clear\n"
         "sim fault rate 1 seed=3\n"
         "bus read 08 2\n"
         "sim fault clear\n"
         "sim key 1111 2222\n"
         "bus write 00 11 11\nbus write 00 22 22\nbus write 00 00 0F\n"
         "sim status\n"
         "sim error temp_offset=-1.5\n"
         "bus read 0C 2 addr=AA\n");
  EXPECT_NE(out.find("STATUS word=2000 mode=normal\n"), std::string::npos) << out;
  // The bit is still set after the ten second wait because busy-stuck holds it.
  EXPECT_NE(out.find("STATUS word=0800 mode=normal\n"), std::string::npos) << "stuck busy bit";
  EXPECT_NE(out.find("BUS status=772 data=\n"), std::string::npos) << out;
  EXPECT_NE(out.find("STATUS word=0200 mode=rom\n"), std::string::npos)
      << "the calibration no longer stuck stored its offset\n"
      << out;
  // The search starts at mode=rom because the read under fault rate 1 already printed the same
  // text further up.
  EXPECT_NE(out.find("BUS status=772 data=\n", out.find("mode=rom")), std::string::npos)
      << "in ROM mode the normal address is gone";
}

TEST_F(Runner, ShortReadsFailedVerifyPowerLossAndHostErrors) {
  std::ostringstream out;
  // A runner of the test's own, since the session is still needed after the script for the error
  // checks at the end.
  ScriptRunner runner(dir.path(), clock, out);
  std::string failure;
  // The lines depend on each other, so the first one refused ends the test and is named.
  for (const char* line :
       {"sim fault short 1", "bus read 08 2", "sim fault clear", "sim fault fail-verify 1",
        "bus write 00 1B 00", "bus read 00 2", "bus write 00 2D 00", "bus write 00 81 00",
        "sim status", "sim fault power-cycle", "sim status", "sim fault host-error 8"})
    ASSERT_TRUE(runner.runLine(line, failure)) << line << ": " << failure;
  // The short read still has status 0 but holds one byte of the two asked for. 00 80 is 0x8000,
  // set by the failed verify; it is still part of 0x9000 once in calibration mode, and the power
  // cycle clears the word and the mode.
  EXPECT_EQ(out.str(),
            "BUS status=0 data=D8\n"
            "BUS status=0\nBUS status=0 data=00 80\n"
            "BUS status=0\nBUS status=0\nSTATUS word=9000 mode=cal\n"
            "STATUS word=0000 mode=normal\n");
  // Asking for the error also clears it: the first call returns the 8 set by the script, the
  // second returns 0.
  EXPECT_EQ(runner.session()->simulator()->CheckForError(), 8);
  EXPECT_EQ(runner.session()->simulator()->CheckForError(), 0) << "once";
}

TEST_F(Runner, AfterArmsFaultsForLaterTransfers) {
  // The session opens and identifies the gauge on the first line, before any fault is armed, so
  // only the four reads count. The first passes, the second meets the nack, the third is short,
  // and the clear makes the fourth whole again. D8 0E is 0x0ED8, or 3800 mV.
  std::string out =
      ok("sim fault after 1 nack all 1\n"
         "sim fault after 2 short 1\n"
         "sim fault after 3 clear\n"
         "bus read 08 2\nbus read 08 2\nbus read 08 2\nbus read 08 2\n");
  EXPECT_EQ(out,
            "BUS status=0 data=D8 0E\n"
            "BUS status=772 data=\n"
            "BUS status=0 data=D8\n"
            "BUS status=0 data=D8 0E\n");
}

TEST_F(Runner, CommittedBlocksTakeTheirProgrammingTime) {
  // Each byte takes three characters with its leading space, which the substr further down counts
  // on.
  std::string zeros;
  for (int i = 0; i < 32; ++i) zeros += " 00";
  // Staged: AB then 31 zeros, whose checksum is 54.
  const std::string commit =
      "sim poke 104 0" + zeros + "\nbus write 3E 68 00\nbus write 40 AB\nbus write 60 54\n";
  // The 100 ms start at the checksum write. Reads at 0 and 50 ms fail, and the one at exactly 100
  // ms succeeds. The subclass goes out as 68, which is 104 in decimal, and the checksum 54 is FF
  // minus the one nonzero byte, AB.
  std::string out = ok("device sim flash-ms=100\n" + commit +
                       "bus read 00 2\nwait 0.05\nbus read 00 2\nwait 0.05\nbus read 00 2\n"
                       "sim df 104\n");
  const std::string committed = "BUS status=0\nBUS status=0\nBUS status=0\n";
  // The three writes print one status each and the poke prints nothing. DF 104 then shows AB and
  // the 31 zeros left from the poke.
  EXPECT_EQ(out, committed +
                     "BUS status=772 data=\nBUS status=772 data=\nBUS status=0 data=10 01\n"
                     "DF 104: AB" +
                     zeros.substr(0, 31 * 3) + "\n");
  // With no programming time, the read right after the commit already succeeds.
  out = ok("device sim flash-ms=0\n" + commit + "bus read 00 2\n");
  EXPECT_EQ(out, committed + "BUS status=0 data=10 01\n");
}

TEST_F(Runner, TerminateReachesThePlugin) {
  // The plug-in stays loaded after terminate, so its count can still be read.
  EXPECT_EQ(ok("plugin cal\nshow\nterminate\nget Terminates\n"), "Terminates=1\n");
}

TEST_F(Runner, FailuresNameTheirLine) {
  // Each failure is searched for as a part of the output, so a row may give just the beginning of
  // a long reason. Where a row ends in a line break, the reason must end there too: a known fault
  // with bad words gets its own usage, not the list of all faults. The line number shows that the
  // lines before it were accepted.
  struct {
    const char* script;
    const char* failure;
  } cases[] = {
      {"plugin cal\nshow\nclik btnCount\n", "FAIL line 3: unknown command \"clik\""},
      {"plugin cal\nclick btnNope\n", "FAIL line 2: no control btnNope"},
      {"plugin cal\nclick btnHidden\n", "FAIL line 2: btnHidden cannot be reached"},
      {"plugin cal\ntype txtLocked 5\n", "FAIL line 2: txtLocked cannot be reached"},
      {"show\n", "FAIL line 1: no plug-in loaded"},
      {"plugin cal\ndevice sim\n", "FAIL line 2: the device is already chosen"},
      {"device sim style=9\n", "FAIL line 1: usage: device sim [style="},
      {"device sim devtype=0999 fw=0100\nplugin cal\n", "FAIL line 2: "},
      {"wait soon\n", "FAIL line 1: usage: wait SECONDS"},
      {"answer maybe\n", "FAIL line 1: not an answer: maybe"},
      {"type x \"open\n", "FAIL line 1: a quote is not closed"},
      {"plugin cal\nexpect message \"none\"\n", "FAIL line 2: no message \"none\" was shown"},
      {"plugin cal\nexpect state lblCount caption=7\n", "FAIL line 2: lblCount caption is \"0\""},
      {"sim fault nack zz\n", "FAIL line 1: usage: sim fault nack"},
      {"sim fault bogus\n", "FAIL line 1: usage: sim fault nack CMD|all [COUNT] | rate"},
      {"sim fault short -1\n", "FAIL line 1: usage: sim fault short N\n"},
      {"sim fault host-error 0\n", "FAIL line 1: usage: sim fault host-error CODE\n"},
      {"sim fault power-cycle now\n", "FAIL line 1: usage: sim fault power-cycle\n"},
      {"sim fault fail-verify 2\n", "FAIL line 1: usage: sim fault fail-verify 0|1\n"},
      {"sim fault after x clear\n", "FAIL line 1: usage: sim fault after N FAULT...\n"},
      {"sim fault after 1 nack\n", "FAIL line 1: usage: sim fault nack CMD|all [COUNT]\n"},
      {"sim fault after 1 after 1 clear\n", "FAIL line 1: usage: sim fault after N FAULT... (an"},
      {"device sim flash-ms=60001\n", "(\"flash-ms=60001\" does not fit)"},
      {"bus read 08 two\n", "FAIL line 1: usage: bus read"},
      {"plugin cal\nprop Picked x\n", "FAIL line 2: prop Picked: error 383"},
      {"ini write ../kvValmo.ini A B C\n", "FAIL line 1: usage: ini write"},
      {"ini write /etc/kv.ini A B C\n", "FAIL line 1: usage: ini write"},
      {"ini write Plugins/kvCHEM.ini A B\n", "FAIL line 1: usage: ini write"},
      {"pack P\xFF"
       "1\n",
       "FAIL line 1: the pack serial is not UTF-8 text (byte 2 is 0xFF)"},
      {"operator \"J\xC3\"\n",
       "FAIL line 1: the operator is not UTF-8 text (its last character is cut short)"},
  };
  for (auto& c : cases) {
    auto [rc, out] = run(c.script);
    EXPECT_EQ(rc, 1) << c.script;
    EXPECT_NE(out.find(c.failure), std::string::npos) << c.script << "\n" << out;
  }
}

TEST_F(Runner, NumbersMustBeFiniteAndInTheirCommandsRange) {
  // One byte more than the longest write that the test of the longest lines runs whole.
  std::string bytes;
  for (int i = 0; i < 32768; ++i) bytes += " 00";
  struct {
    std::string line;
    const char* failure;
  } cases[] = {
      {"wait inf", "usage: wait SECONDS"},
      {"wait nan", "usage: wait SECONDS"},
      {"wait 1e300", "usage: wait SECONDS"},
      {"wait 1000000000", "usage: wait SECONDS"},
      {"wait 86400.001", "usage: wait SECONDS"},
      {"wait -1", "usage: wait SECONDS"},
      {"sim cca 1e12", "usage: sim cca SECONDS"},
      {"sim cca -nan", "usage: sim cca SECONDS"},
      {"sim truth voltage=nan", "usage: sim truth"},
      {"sim truth temp=-inf", "usage: sim truth"},
      {"sim truth bogus=1", "usage: sim truth"},
      {"sim error cc_gain=0", "usage: sim error"},
      {"sim fault rate nan", "usage: sim fault rate P"},
      {"sim fault rate inf seed=1", "usage: sim fault rate P"},
      {"bus read 08 257", "usage: bus read"},
      {"bus read 08 2 addr=1FF", "usage: bus read"},
      {"bus write 00" + bytes, "usage: bus write CMD HEX"},
      {"wheel grdList 40000", "usage: wheel CTRL DELTA"},
      {"gridclick grdList 1 1e3", "usage: gridclick CTRL ROW COL"},
      {"sim poke 104 30", "usage: sim poke"},
      {"plugin cal extra", "usage: plugin cal|chem"},
      {"sim bogus", "usage: sim truth"},
  };
  for (const auto& c : cases) {
    // The longest line is nearly 100,000 characters, so the trace and the messages below are cut.
    SCOPED_TRACE(c.line.substr(0, 40));
    std::string failure;
    // The static check needs no runner or session, and must refuse the line for the same reason as
    // a run does.
    EXPECT_FALSE(ScriptRunner::check(c.line, failure));
    EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure.substr(0, 200);
    // The log is printed before and after the bad line. The first sim log shows that the session
    // worked; a LOG after FAIL would mean that the run had gone on.
    auto [rc, out] = run("sim log\n" + c.line + "\nsim log\n");
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("FAIL line 2: " + std::string(c.failure)), std::string::npos)
        << out.substr(0, 300);
    EXPECT_EQ(out.find("LOG", out.find("FAIL")), std::string::npos) << "nothing ran";
  }
  // All the runs above share this clock, so one wait accepted by mistake would show.
  EXPECT_EQ(clock.monotonicMs(), 0) << "no wait ran";
}

// The sample gauge's full-access key is 0414 3672.
TEST_F(Runner, SimLogMasksTheFullAccessKeyAsTheBusLogDoes) {
  // The key's halves travel low byte first. A write that carries one is masked as a whole, with
  // any byte after it, and also when the gauge refuses it. The same bytes swapped, a single byte,
  // or the pair sent to another command are logged as they are. The fifth case sets MA to 62,
  // which is 3E in hex, the command it writes to; that setting stays in the folder for the cases
  // after it.
  const struct Case {
    std::string setUp;  // script lines before the write
    std::string write;
    std::string logged;  // the write's line from "cmd=" on
  } cases[] = {
      {"", "bus write 00 14 04", "cmd=00 write status=0 data=** **"},
      {"", "bus write 00 72 36", "cmd=00 write status=0 data=** **"},
      {"", "bus write 00 72 36 01", "cmd=00 write status=0 data=** ** **"},
      {"sim fault nack 00 1\n", "bus write 00 14 04", "cmd=00 write status=772 data=** **"},
      {"ini write kv550.ini AutoDetect MA 62\nini write kv551.ini AutoDetect MA 62\n",
       "bus write 3E 14 04", "cmd=3E write status=0 data=** **"},
      {"", "bus write 00 04 14", "cmd=00 write status=0 data=04 14"},
      {"", "bus write 00 14", "cmd=00 write status=0 data=14"},
      {"", "bus write 40 14 04", "cmd=40 write status=0 data=14 04"},
      {"", "bus write 00 01 00", "cmd=00 write status=0 data=01 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setUp + c.write);
    const std::string out = ok(c.setUp + "sim log\n" + c.write + "\nsim log\n");
    // The log runs from oldest to newest, so the last entry is the write under test and not one of
    // the identification's.
    const size_t last = out.rfind("LOG ");
    ASSERT_NE(last, std::string::npos) << out;
    // Starting at cmd= leaves out the time and the address in front of it.
    const size_t from = out.find("cmd=", last);
    EXPECT_EQ(out.substr(from, out.find('\n', from) - from), c.logged);
  }
}

TEST_F(Runner, TheLongestOfEachRunsWhole) {
  std::string bytes;
  for (int i = 0; i < 32767; ++i) bytes += " 5A";
  std::string out = ok("bus write 00" + bytes + "\nsim log\nwait 86400\nsim cca 86400\n");
  // Position 0 means that the output begins with the status of the write, so the line was
  // accepted.
  EXPECT_EQ(out.find("BUS status="), 0u) << out.substr(0, 100);
  const size_t log = out.rfind("LOG ");  // the write, after the identification's
  ASSERT_NE(log, std::string::npos);
  const size_t from = out.find("data=", log) + 5;
  const std::string data = out.substr(from, out.find('\n', from) - from);
  // Each byte prints as 5A and holds one 5, so counting that digit counts the bytes.
  EXPECT_EQ(std::count(data.begin(), data.end(), '5'), 32767) << "every byte, none cut off";
  // Just the wait moves the clock; sim cca for the same length does not add to it.
  EXPECT_EQ(clock.monotonicMs(), 86400 * 1000LL);
}

TEST_F(Runner, PowerOnSimStrikesBeforeTheIdentificationOfAnAttachedSession) {
  ui::ScriptedDialogs dialogs;
  // Stands for a session opened elsewhere. It is declared before the runner so that it is
  // destroyed after it: the runner's context detaches as it goes and needs the session alive for
  // that.
  HostSession session(dir.path(), clock, dialogs);
  std::string error;
  // Opened but not yet identified, which leaves room for the power-on words before the first
  // transfer.
  ASSERT_TRUE(session.openDevice({}, &error)) << error;
  std::ostringstream out;
  ScriptRunner runner(dir.path(), clock, out);
  runner.setPowerOnSim({"fault nack all"});
  runner.attach(session);
  ASSERT_TRUE(runner.applyPowerOnSim(error)) << error;
  EXPECT_FALSE(session.identify(&error));
  EXPECT_EQ(error, "the gauge does not answer (status 772)");
  EXPECT_EQ(session.identity().deviceString, "550.1.10") << "the simulated gauge is known";

  // Setting the words replaces the earlier ones. The reason quotes the word that did not fit ahead
  // of its usage.
  runner.setPowerOnSim({"cca x"});
  EXPECT_FALSE(runner.applyPowerOnSim(error));
  EXPECT_EQ(error.rfind("--sim \"cca x\": usage: sim cca SECONDS", 0), 0u) << error;
}

TEST_F(Runner, IniWriteChangesASettingOfTheHostFolder) {
  ok("ini write Plugins/kvCHEM.ini \"Misc Globals\" AdvancedTasks 1\n");
  // Read straight from the file after the runner is gone, so the value must have reached the disk.
  // The quotes in the script keep the section name, which has a space, one word.
  EXPECT_EQ(
      ini::readString("Misc Globals", "AdvancedTasks", "", dir.file("Plugins/kvCHEM.ini"), 16),
      "1");
}

TEST_F(Runner, AMissingPluginLibrarySaysWhichFile) {
  // The fixture installs a library for the calibration plug-in but none for the chemistry one.
  auto [rc, out] = run("plugin chem\n");
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("libkvChem_Tarn.so: file missing"), std::string::npos) << out;
}

// Every record names the station, so a name that is not UTF-8 stops the run before any.
TEST_F(Runner, AStationNameThatIsNotUtf8IsRefusedBeforeTheGaugeIsTouched) {
  // The bad byte follows the five of "line-", and the reason counts from 1, hence byte 6.
  ini::writeString("Records", "Station", "line-\xFF", dir.file("kvValmo.ini"));
  auto [rc, out] = run("plugin cal\n");
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("kvValmo.ini: [Records] Station is not UTF-8 text (byte 6 is 0xFF)"),
            std::string::npos)
      << out;
}

TEST_F(Runner, AHostFolderWithoutItsIniSaysWhatIsMissing) {
  fs::TempDir empty;
  std::ostringstream out;
  // Built by hand because the fixture's run helper would use the complete folder.
  ScriptRunner runner(empty.path(), clock, out);
  std::istringstream in("plugin cal\n");
  EXPECT_EQ(runner.run(in), 1);
  EXPECT_NE(out.str().find("kvValmo.ini is missing"), std::string::npos) << out.str();
}

// The station keeps one pack and one operator: what the runner is told reaches the records,
// and what the window's station bar sets on the records is what the run's result names.
TEST_F(Runner, ThePackAndTheOperatorAreTheStationsOwnWhoeverSetsThem) {
  std::ostringstream out;
  ScriptRunner runner(dir.path(), clock, out);
  // No session exists yet, so the name goes to the context's own pack and operator, which it hands
  // to the session it opens.
  runner.setPack("P-1");
  std::string error;
  ASSERT_TRUE(runner.openSession(error)) << error;
  StationRecords& records = runner.session()->records();
  EXPECT_EQ(records.pack(), "P-1") << "named before the session existed";

  // Set on the records and read back through the runner: while a session is driven, both look at
  // the same names.
  records.setPack("P-2");
  records.setOperator("ana");
  EXPECT_EQ(runner.pack(), "P-2");
  EXPECT_EQ(runner.operatorName(), "ana");

  ASSERT_TRUE(runner.runLine("pack P-3", error)) << error;
  // An empty operator is accepted and reads back as "unknown".
  ASSERT_TRUE(runner.runLine("operator \"\"", error)) << error;
  EXPECT_EQ(records.pack(), "P-3");
  EXPECT_EQ(records.operatorName(), "unknown");

  ui::ScriptedDialogs dialogs;
  HostSession window(dir.path(), clock, dialogs);
  window.records().setPack("W-1");
  // From here the runner reads and sets the names of the window's session. The session it opened
  // itself is no longer driven but lives on until the runner goes.
  runner.attach(window);
  EXPECT_EQ(runner.pack(), "W-1") << "the attached session's station names it";
  runner.setOperator("bo");
  EXPECT_EQ(window.records().operatorName(), "bo");
  // Needed before the end of the test: window was declared after the runner and is destroyed
  // first, and the runner's destructor would otherwise disconnect from a session that is gone.
  runner.detach();
}

// A sim word in a script is the station's own: the same output and the same refusal as the
// station gives any other face for that line.
TEST_F(Runner, SimWordsAnswerAsTheStationsSimControlDoes) {
  // Accepted and refused lines are mixed, down to a bare sim and an unclosed quote. Their order
  // matters, since a line such as sealed 1 changes what a later status prints.
  const std::string lines[] = {"sim status",        "sim truth voltage=3900 temp=30",
                               "sim df 104",        "sim df 7",
                               "sim poke 104 0 AB", "sim poke 255 1023 00",
                               "sim fault nack",    "sim fault sealed 1",
                               "sim cca 2",         "sim status",
                               "sim log",           "sim",
                               "sim key 1 \"2"};
  ui::ScriptedDialogs dialogs;
  // A second session on the same folder and clock. Each line goes to both gauges, so their states
  // stay in step from line to line.
  HostSession station(dir.path(), clock, dialogs);
  std::string error;
  ASSERT_TRUE(station.openDevice({}, &error)) << error;
  ASSERT_TRUE(station.identify(&error)) << error;  // as the runner's session is
  std::ostringstream scripted;
  ScriptRunner runner(dir.path(), clock, scripted);
  ASSERT_TRUE(runner.openSession(error)) << error;
  for (const auto& line : lines) {
    // Emptied for each line, so that only this line's output is compared.
    scripted.str("");
    std::ostringstream direct;
    std::string byRunner, byStation;
    const bool ran = runner.runLine(line, byRunner);
    EXPECT_EQ(runSimLine(line, station, direct, byStation), ran) << line;
    EXPECT_EQ(direct.str(), scripted.str()) << line;
    // After success the station's reason must still be empty; after a refusal both must give the
    // same words.
    EXPECT_EQ(byStation, ran ? "" : byRunner) << line;
    std::string checked;
    // Just the two verdicts are compared here, as both calls write their reason to the same
    // string.
    EXPECT_EQ(ScriptRunner::check(line, checked), checkSimLine(line, checked)) << line;
  }
}

}  // namespace
}  // namespace kv::app
