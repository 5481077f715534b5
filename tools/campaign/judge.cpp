// How a run is judged: a success shown must be true of the gauge and the file; a failure must
// be shown, leave no half file, and leave the gauge in a mode only when the bus stayed down
// and the user was told.
#include "tools/campaign/campaign.h"

namespace kv::campaign {
namespace {

bool toldOfMode(const Observation& o) {
  for (const auto& m : o.messages)
    if (m.find("mode") != std::string::npos) return true;
  return false;
}

}  // namespace

std::optional<std::string> originalFile(const Workflow& w) {
  if (w.evidence != Evidence::kOutputFile || !w.outputExists) return std::nullopt;
  return "the campaign's original file, not to be touched\n";
}

const char* verdictName(Verdict v) {
  switch (v) {
    case Verdict::kCorrectSuccess:
      return "success";
    case Verdict::kCorrectFailure:
      return "failure";
    case Verdict::kSilentCorruption:
      return "silent";
    case Verdict::kNoOutcome:
      return "no-outcome";
    case Verdict::kLeftInMode:
      return "in-mode";
    case Verdict::kHalfFile:
      return "half-file";
    case Verdict::kCrash:
      return "crash";
    case Verdict::kHang:
      return "hang";
    case Verdict::kHarness:
      return "harness";
    case Verdict::kExitDisagrees:
      return "exit";
  }
  return "?";
}

bool meetsGoal(Verdict v) { return v == Verdict::kCorrectSuccess || v == Verdict::kCorrectFailure; }

namespace {

// After a kill the gauge holds the old chemistry, the new one, or a mix of both: the read-back
// must say which the gauge's own verify says, and change nothing on the way.
Verdict judgeReadBack(const Observation& o) {
  if (o.flash != o.before) return Verdict::kSilentCorruption;
  if (o.claimedSuccess)
    return o.wholeChemistry ? Verdict::kCorrectSuccess : Verdict::kSilentCorruption;
  return o.shownFailure ? Verdict::kCorrectFailure : Verdict::kNoOutcome;
}

Verdict judgeScreen(const Workflow& w, const Fault& fault, const Golden& golden,
                    const Observation& o) {
  if (w.evidence == Evidence::kReadBackAfterKill) return judgeReadBack(o);
  if (o.mode != "normal" && !(fault.keepsBusDown && toldOfMode(o))) return Verdict::kLeftInMode;
  if (!w.writesFlash && o.flash != golden.before) return Verdict::kSilentCorruption;
  if (w.refused && o.claimedSuccess) return Verdict::kSilentCorruption;
  if (w.evidence == Evidence::kOutputFile) {
    const bool exact = o.file == golden.file;
    if (o.claimedSuccess) return exact ? Verdict::kCorrectSuccess : Verdict::kSilentCorruption;
    if (o.file != originalFile(w) && !exact) return Verdict::kHalfFile;
  } else if (o.claimedSuccess) {
    return o.flash == golden.after ? Verdict::kCorrectSuccess : Verdict::kSilentCorruption;
  } else if (o.claimedRestore && o.flash != golden.before) {
    return Verdict::kSilentCorruption;
  }
  return o.shownFailure ? Verdict::kCorrectFailure : Verdict::kNoOutcome;
}

// The exit status is the station's verdict: it must say what the screen says, and a gauge
// that stopped answering a calibration is the tester's fault (4), not the pack's. A step
// refused before the gauge went away was refused for its own reason.
bool exitAgrees(const Workflow& w, const Fault& fault, const Observation& o, Verdict v) {
  if (v == Verdict::kCorrectSuccess) return o.exitStatus == 0;
  if (v != Verdict::kCorrectFailure) return true;
  if (w.evidence == Evidence::kDoneMark && !w.refused && fault.keepsBusDown)
    return o.exitStatus == 4;
  return o.exitStatus != 0;
}

}  // namespace

Verdict judge(const Workflow& w, const Fault& fault, const Golden& golden, const Observation& o) {
  if (o.harnessFailed) return Verdict::kHarness;
  const Verdict v = judgeScreen(w, fault, golden, o);
  return exitAgrees(w, fault, o, v) ? v : Verdict::kExitDisagrees;
}

}  // namespace kv::campaign
