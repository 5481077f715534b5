// The lines a product's procedure prints as it runs on a pack, the same for the script word
// and for kvvalmo run: one a step as it ends, one a measurement, and the verdict.
#pragma once

#include <iosfwd>
#include <set>

#include "station/procedure.h"

namespace kv::app {

// STEP cc-offset passed
// MEASURE name="voltage residual" value=1.5 unit=mV low=- high=5 passed=yes
// VERDICT fail reason="..."
class ProcedureLines : public ProcedureHost {
 public:
  explicit ProcedureLines(std::ostream& out) : out_(out) {}
  void stepChanged(const StepProgress& step) override;
  void measured(const records::Measurement& m) override;
  // The steps the run did not say as they ended (those after the one that failed), then the
  // verdict.
  void finish(const PackRunOutcome& outcome);

 private:
  void printStep(const StepProgress& step);
  std::ostream& out_;
  std::set<StepKind> said_;
};

// Runs the procedure on the session, printing its lines on `out`.
PackRunOutcome runPrinted(HostSession& session, const Product& product,
                          const PackRunRequest& request, std::ostream& out);

}  // namespace kv::app
