// A product's procedure on one pack: its steps run in order through the plug-ins, as a user
// would run them, each judged by the operation record it made and by the product's limits;
// one verdict and one pack-run record per run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/pack_run.h"
#include "station/host_session.h"
#include "station/product.h"

namespace kv::app {

enum class Verdict { Pass, Fail, TesterFault };
const char* verdictName(Verdict v);  // "pass", "fail", "tester-fault"
// Pass 0, fail 3, tester-fault 4, as a headless run's outcomes.
int exitCodeOf(Verdict v);

struct References {  // what the command line or the operator gave
  std::optional<double> voltageMv, temperatureC, currentMa;
};
// "voltage=4012,temperature=24.6,current=-1800"; false with the reason.
bool parseReferences(const std::string& text, References& out, std::string& error);

struct PackRunRequest {
  std::string pack, operatorName;
  std::string rework;  // empty: not a rework
  References references;
};

enum class StepState { Pending, Running, Passed, Failed, NotRun };
struct StepProgress {
  StepKind kind;
  StepState state = StepState::Pending;
  std::string note;
};

// What the procedure asks of whoever runs it (the station view, the headless run). The
// defaults are the headless answers: no typed references (a missing `ask` reference is a
// tester fault), and a load to switch by hand is taken as switched.
class ProcedureHost {
 public:
  virtual ~ProcedureHost() = default;
  virtual void stepChanged(const StepProgress&) {}
  virtual void measured(const records::Measurement&) {}
  // A reference the product says is typed: the value, or nothing when the operator gave none.
  virtual std::optional<double> askReference(const std::string& quantity, const std::string& unit) {
    (void)quantity;
    (void)unit;
    return std::nullopt;
  }
  // "Apply the load of -1800 mA" / "Remove the load": true when the operator confirmed. No
  // current when the load is to be applied before a meter reads what it draws.
  virtual bool askLoad(bool on, std::optional<double> currentMa) {
    (void)on;
    (void)currentMa;
    return true;
  }
};

struct PackRunOutcome {
  Verdict verdict = Verdict::TesterFault;
  std::string reason;  // one line, empty on a pass
  std::vector<StepProgress> steps;
  records::PackRun run;          // the record, as stored (or kept, or lost)
  std::string storeError;        // why the pack-run record could be kept nowhere
  records::Placement placement;  // where it went: the store, or the outbox
};

// Runs the product's steps in order on the session's gauge (the session has its device open
// and its plug-ins loadable; the procedure loads the plug-ins it needs), stops at the first
// failing step, and stores one PackRun record through the session's records. The attempt
// number and the "passed already" refusal come from the store.
PackRunOutcome runProcedure(HostSession& session, const Product& product,
                            const PackRunRequest& request, ProcedureHost& host);

}  // namespace kv::app
