#include "station/procedure.h"

namespace kv::app {

const char* verdictName(Verdict v) {
  switch (v) {
    case Verdict::Pass:
      return "pass";
    case Verdict::Fail:
      return "fail";
    case Verdict::TesterFault:
      return "tester-fault";
  }
  return "tester-fault";
}

int exitCodeOf(Verdict v) {
  switch (v) {
    case Verdict::Pass:
      return 0;
    case Verdict::Fail:
      return 3;
    case Verdict::TesterFault:
      return 4;
  }
  return 4;
}

bool parseReferences(const std::string& text, References& out, std::string& error) {
  (void)text;
  (void)out;
  error = "references are not read yet";
  return false;
}

PackRunOutcome runProcedure(HostSession& session, const Product& product,
                            const PackRunRequest& request, ProcedureHost& host) {
  (void)session;
  (void)host;
  PackRunOutcome out;
  out.verdict = Verdict::TesterFault;
  out.reason = "the procedure is not built yet";
  out.run.product = product.name;
  out.run.pack = request.pack;
  return out;
}

}  // namespace kv::app
