// The fault campaign: every write workflow of both plug-ins, run on the simulator with one
// fault armed at a random moment of the click, each run judged from what the gauge holds
// afterwards, the mode it is in, the files on disk and what the user was told.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kv::campaign {

constexpr int kFlashSize = 1024;
using FlashImage = std::array<uint8_t, kFlashSize>;

// What a workflow leaves behind that tells success from failure.
enum class Evidence {
  kChemistryLabel,     // lblChemistry(0): "Chemistry update is completed" or a failure text
  kDoneMark,           // a calibration step's done mark
  kOutputFile,         // a file the workflow writes, judged against the fault-free run's
  kImageWrite,         // an image programmed: what the user was told, judged against the flash
  kReadBackAfterKill,  // kvsimd's gauge read back by a new host after the last one was killed
                       // mid-update: the verdict must be the gauge's own verify, and no write
};

struct Workflow {
  std::string name;
  std::vector<std::string> setup;   // script lines before the fault is armed
  std::vector<std::string> action;  // the click; FILE in a line stands for the output file
  Evidence evidence = Evidence::kChemistryLabel;
  std::string doneMark;       // kDoneMark: the control
  std::string outputSuffix;   // kOutputFile: the file's extension
  bool outputExists = false;  // the file is there before the run (else a failure leaves none)
  bool writesFlash = true;    // false: the flash must end as it started
  bool refused = false;       // the action must be refused: any success shown is wrong
};
const std::vector<Workflow>& workflows();

struct Fault {
  Fault(std::string w = {}, bool down = false) : words(std::move(w)), keepsBusDown(down) {}
  std::string words;          // as after "sim fault after N"
  bool keepsBusDown = false;  // the bus stays down through any retry: a mode may be left
  std::string then;           // a second fault, armed `thenAfter` transfers after the first
  int64_t thenAfter = 0;
};
struct FaultKind {
  std::string name;
  std::function<Fault(std::mt19937&)> make;
  bool (*applies)(const Workflow&) = nullptr;  // nullptr: every workflow on the in-process gauge
  bool everyTransfer = false;  // one run at each transfer of the fault-free run, not at random
  double thenWithin = 0;       // `then` strikes within this share of the fault-free transfers
};
const std::vector<FaultKind>& faultKinds();
bool applies(const FaultKind& k, const Workflow& w);

// What one run left behind, as the child process saw it.
struct Observation {
  bool harnessFailed = false;  // a script line of the set-up or the action did not run
  std::string harnessReason;
  int64_t transfers = 0;              // bus transfers of the action
  FlashImage before{};                // the flash when the action started
  FlashImage flash{};                 // and when it ended
  std::string mode;                   // normal, cal, rom
  std::vector<std::string> messages;  // the boxes shown during the action
  bool claimedSuccess = false;
  bool claimedRestore = false;  // the backup of an image write said to be back in the gauge
  bool shownFailure = false;
  std::optional<std::string> file;  // the output file's bytes after the run
  int exitStatus = 0;               // what the headless host would exit with, from the records
  bool wholeChemistry = true;       // kReadBackAfterKill: the gauge's verify on the flash as found
};

enum class Verdict {
  kCorrectSuccess,
  kCorrectFailure,
  kSilentCorruption,  // success claimed, the gauge or the file does not hold what was meant
  kNoOutcome,         // neither success nor failure shown
  kLeftInMode,
  kHalfFile,
  kCrash,
  kHang,
  kHarness,        // the campaign itself could not drive the workflow
  kExitDisagrees,  // the exit status says other than the screen
};
constexpr int kVerdicts = 10;
const char* verdictName(Verdict v);
bool meetsGoal(Verdict v);

// The fault-free run of a workflow: what success looks like.
struct Golden {
  FlashImage before{};
  FlashImage after{};
  int64_t transfers = 0;
  std::optional<std::string> file;
};

// What the output file holds before a run, nothing when it is not there: a failed run must
// leave it so.
std::optional<std::string> originalFile(const Workflow& w);

Verdict judge(const Workflow& w, const Fault& fault, const Golden& golden, const Observation& o);

// Where a run's installation comes from: the sample tree, and the folder of the built plug-in
// libraries (the staged plug-in folder, whose settings other runs may be changing).
struct Installation {
  std::string data;
  std::string libraries;
};

// A fresh copy of the installation in a scratch folder of its own; empty when it cannot be made.
std::string copyInstallation(const Installation& from);

// Runs the workflow in this process with the fault armed after `after` transfers of the
// action (no fault when `fault` is empty), in a fresh copy of the installation.
Observation runWorkflow(const Installation& from, const Workflow& w,
                        const std::optional<Fault>& fault, int64_t after);

// The programs a kReadBackAfterKill run starts as processes of their own.
struct Programs {
  std::string simd, shim, host, i2ctransfer;
};

// The update by block on kvsimd, its host killed after `after` transfers (never when `fault` is
// empty), then the read-back by a new host.
Observation runKilledUpdate(const Installation& from, const Programs& programs,
                            const std::optional<Fault>& fault, int64_t after);

// The script a developer can run to see the run again.
std::string reproduction(const Workflow& w, const Fault& fault, int64_t after);

}  // namespace kv::campaign
