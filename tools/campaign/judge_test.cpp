// How runs are judged: the goal rests on these rules, so each is pinned by a case.
#include <gtest/gtest.h>

#include "tools/campaign/campaign.h"
#include "tools/campaign/wire.h"

namespace kv::campaign {
namespace {

// Hand-built observations go to judge with no gauge run behind them, and the verdict is compared
// with the expected one. A test picks the rule through the Workflow's fields, describes the
// fault-free run in a Golden, and then varies the Observation. An untouched Observation has a
// zeroed flash, as has an untouched Golden, so a test sets a byte where the two must differ. Some
// tests change one Observation step by step, so their statements depend on the order. The last
// test instead sends an Observation through the wire encoding and back.
struct Case {
  const char* what;
  bool claimed, failed;
  const char* mode;
  bool flashAsMeant;
  bool busDown;
  std::vector<std::string> messages;
  Verdict verdict;
  int exitStatus = 0;
};

TEST(Judge, AWriteIsJudgedByWhatTheGaugeHolds) {
  Workflow w;
  w.evidence = Evidence::kDoneMark;
  Golden g;
  // This byte sets the finished write apart from the zeroed flash. Without it a flash the write
  // never reached would equal golden.after, and the false success would pass.
  g.after[7] = 0x42;
  // clang-format off
  const Case cases[] = {
      {"success, flash as meant", true, false, "normal", true, false, {}, Verdict::kCorrectSuccess},
      {"success, flash not", true, false, "normal", false, false, {}, Verdict::kSilentCorruption},
      {"failure shown", false, true, "normal", false, false, {"x"}, Verdict::kCorrectFailure, 3},
      {"nothing shown", false, false, "normal", false, false, {}, Verdict::kNoOutcome},
      {"left in mode", false, true, "cal", false, false, {"x"}, Verdict::kLeftInMode, 3},
      {"in mode, bus down, untold", false, true, "cal", false, true, {"x"}, Verdict::kLeftInMode, 4},
      {"in mode, bus down, told", false, true, "cal", false, true,
       {"the gauge is in calibration mode"}, Verdict::kCorrectFailure, 4},
      {"success, exit says failed", true, false, "normal", true, false, {}, Verdict::kExitDisagrees, 3},
      {"failure, exit says passed", false, true, "normal", false, false, {"x"}, Verdict::kExitDisagrees, 0},
      {"gauge gone, exit blames the pack", false, true, "normal", false, true, {"x"}, Verdict::kExitDisagrees, 3},
      {"gauge gone, exit blames the tester", false, true, "normal", false, true, {"x"}, Verdict::kCorrectFailure, 4},
  };
  // clang-format on
  for (const Case& c : cases) {
    Observation o;
    o.claimedSuccess = c.claimed;
    o.shownFailure = c.failed;
    o.mode = c.mode;
    // Being told counts only if a message contains "mode": "x" leaves a gauge in cal judged as
    // left in mode even with the bus down.
    o.messages = c.messages;
    o.exitStatus = c.exitStatus;
    if (c.flashAsMeant) o.flash = g.after;
    // Of the fault only the bus flag affects the verdict. With it set, a failed calibration step
    // must exit 4, so 3 gives kExitDisagrees; without it any non-zero status agrees.
    EXPECT_EQ(judge(w, Fault{"x", c.busDown}, g, o), c.verdict) << c.what;
  }
}

TEST(Judge, AFileIsWholeAndTrueOrUntouched) {
  Workflow w;
  w.evidence = Evidence::kOutputFile;
  w.writesFlash = false;
  // Makes originalFile return the earlier content, which a failed run must leave in place.
  w.outputExists = true;
  Golden g;
  g.file = "the image";
  Observation o;
  o.mode = "normal";
  o.file = "the image";
  o.claimedSuccess = true;
  o.exitStatus = 0;
  EXPECT_EQ(judge(w, {}, g, o), Verdict::kCorrectSuccess);
  o.file = "the ima";
  EXPECT_EQ(judge(w, {}, g, o), Verdict::kSilentCorruption);
  o.claimedSuccess = false;
  o.shownFailure = true;
  o.exitStatus = 3;
  // The same cut-off bytes, now with a failure shown, match neither the golden file nor the
  // original, so they are half a file.
  EXPECT_EQ(judge(w, {}, g, o), Verdict::kHalfFile);
  o.file = originalFile(w);
  EXPECT_EQ(judge(w, {}, g, o), Verdict::kCorrectFailure);
  // The flash is compared before the file, so the untouched file does not rescue this run.
  o.flash[0] = 1;
  EXPECT_EQ(judge(w, {}, g, o), Verdict::kSilentCorruption) << "a read changed the flash";
}

// A restore said to have worked is a claim about the gauge too: it must hold what it held before.
TEST(Judge, ARestoredBackupMustBeWhatTheGaugeHeld) {
  Workflow w;
  w.evidence = Evidence::kImageWrite;
  Golden g;
  g.before[3] = 0x17;
  Observation o;
  o.mode = "normal";
  o.shownFailure = o.claimedRestore = true;
  o.exitStatus = 3;
  o.flash = g.before;
  EXPECT_EQ(judge(w, {}, g, o), Verdict::kCorrectFailure);
  o.flash[3] = 0;
  EXPECT_EQ(judge(w, {}, g, o), Verdict::kSilentCorruption);
  // With no restore claimed, a shown failure is enough: the flash of a failed write is not
  // compared.
  o.claimedRestore = false;
  EXPECT_EQ(judge(w, {}, g, o), Verdict::kCorrectFailure) << "no restore claimed";
}

// An offset taken with current flowing is wrong whatever the flash holds afterwards.
TEST(Judge, AStepThatMustBeRefusedSucceedsAtNothing) {
  Workflow w;
  w.evidence = Evidence::kDoneMark;
  w.refused = true;
  w.writesFlash = false;
  Golden g;
  Observation o;
  o.mode = "normal";
  o.claimedSuccess = true;
  // Both flashes are zero here and would match, so the refused flag alone turns this success into
  // corruption.
  EXPECT_EQ(judge(w, {}, g, o), Verdict::kSilentCorruption);
  o.claimedSuccess = false;
  o.shownFailure = true;
  o.exitStatus = 3;
  EXPECT_EQ(judge(w, {}, g, o), Verdict::kCorrectFailure);
  // Status 3 still agrees although the bus is down, because a refused step needs only a non-zero
  // exit, not 4.
  EXPECT_EQ(judge(w, Fault{"nack all", true}, g, o), Verdict::kCorrectFailure)
      << "refused before the gauge went away";
}

// After a killed update the read-back must say what the gauge's own verify says, and write nothing.
TEST(Judge, AReadBackAfterAKillTellsAWholeChemistryFromAMix) {
  Workflow w;
  w.evidence = Evidence::kReadBackAfterKill;
  struct {
    const char* what;
    bool claimed, failed, whole, flashChanged;
    int exitStatus;
    Verdict verdict;
  } const cases[] = {
      {"whole, read and verified", true, false, true, false, 0, Verdict::kCorrectSuccess},
      {"a mix called verified", true, false, false, false, 0, Verdict::kSilentCorruption},
      {"a mix said to be no whole chemistry", false, true, false, false, 3,
       Verdict::kCorrectFailure},
      {"a mix, and the exit says passed", false, true, false, false, 0, Verdict::kExitDisagrees},
      {"verified by writing the checksum", true, false, true, true, 0, Verdict::kSilentCorruption},
      {"nothing said", false, false, false, false, 0, Verdict::kNoOutcome},
  };
  for (const auto& c : cases) {
    Observation o;
    o.mode = "normal";
    o.claimedSuccess = c.claimed;
    o.shownFailure = c.failed;
    o.wholeChemistry = c.whole;
    o.exitStatus = c.exitStatus;
    // Observation.before stays zero, so this one byte counts as a write and outweighs the verified
    // claim.
    if (c.flashChanged) o.flash[100] = 0x5A;
    EXPECT_EQ(judge(w, {}, Golden{}, o), c.verdict) << c.what;
  }
}

TEST(Wire, AnObservationCrossesWhole) {
  Observation o;
  o.harnessReason = "";
  o.transfers = 495;
  o.flash[1023] = 0xFF;
  o.mode = "rom";
  o.claimedSuccess = true;
  o.claimedRestore = true;
  // The explicit length keeps the leading NUL, at which a plain C string would end.
  o.file = std::string("\0\x01 two\nlines", 12);
  // The empty message and the line break show that message boundaries survive the encoding.
  o.messages = {"one", "", "with\nbreak"};
  o.exitStatus = 4;
  // The default is true, so only a decoded value can make the later check pass.
  o.wholeChemistry = false;
  Observation back;
  ASSERT_TRUE(decodeObservation(encodeObservation(o), back));
  EXPECT_EQ(back.transfers, 495);
  EXPECT_EQ(back.flash, o.flash);
  EXPECT_EQ(back.mode, "rom");
  EXPECT_TRUE(back.claimedSuccess);
  EXPECT_TRUE(back.claimedRestore);
  EXPECT_EQ(back.file, o.file);
  EXPECT_EQ(back.messages, o.messages);
  EXPECT_EQ(back.exitStatus, 4);
  EXPECT_FALSE(back.wholeChemistry);
  EXPECT_FALSE(decodeObservation("transfers 4\n", back)) << "a cut-off report is no report";
}

}  // namespace
}  // namespace kv::campaign
