/*
 * Turns the callbacks of a running procedure into text lines on a stream. Each step is printed
 * when it ends and remembered in said_, so the closing pass over the outcome prints just those not
 * yet reported, then the verdict. runPrinted joins the two: it hands one ProcedureLines to the run
 * and calls finish afterwards, since finish needs the outcome.
 */
#include "automation/procedure_lines.h"

#include <ostream>

#include "station/command_table.h"
#include "station/run_result.h"

namespace kv::app {
namespace {

std::string boundText(const std::optional<double>& bound) {
  return bound ? records::numberText(*bound) : "-";
}

bool ended(StepState state) { return state != StepState::Pending && state != StepState::Running; }

}  // namespace

void ProcedureLines::printStep(const StepProgress& step) {
  out_ << "STEP " << stepInfo(step.kind).key << " " << stepStateName(step.state);
  if (!step.note.empty()) out_ << " note=" << script::quoted(step.note);
  out_ << "\n";
  said_.insert(step.kind);
}

void ProcedureLines::stepChanged(const StepProgress& step) {
  if (ended(step.state)) printStep(step);
}

void ProcedureLines::measured(const records::Measurement& m) {
  out_ << "MEASURE name=" << script::quoted(m.name) << " value=" << records::numberText(m.value)
       << " unit=" << (m.unit.empty() ? "-" : m.unit) << " low=" << boundText(m.low)
       << " high=" << boundText(m.high) << " passed=" << (m.passed ? "yes" : "no") << "\n";
}

void ProcedureLines::finish(const PackRunOutcome& outcome) {
  // A step the outcome still holds as Pending or Running is printed as NotRun; one that ended
  // without being reported keeps its state and note.
  for (const StepProgress& step : outcome.steps)
    if (!said_.contains(step.kind))
      printStep({step.kind, ended(step.state) ? step.state : StepState::NotRun, step.note});
  out_ << "VERDICT " << verdictName(outcome.verdict) << " reason=" << script::quoted(outcome.reason)
       << "\n";
  out_.flush();
}

PackRunOutcome runPrinted(HostSession& session, const Product& product,
                          const PackRunRequest& request, std::ostream& out) {
  ProcedureLines lines(out);
  PackRunOutcome outcome = runProcedure(session, product, request, lines);
  lines.finish(outcome);
  return outcome;
}

}  // namespace kv::app
