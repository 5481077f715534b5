// The words of a product's procedure: it runs on the session the script has, for the pack and
// the operator the script named.
#include <ostream>

#include "automation/procedure_lines.h"
#include "automation/script_context.h"
#include "records/utf8_text.h"

namespace kv::app {
namespace {

using script::Args;
using script::pair;
using script::text;

constexpr size_t kMostOptions = 2;  // reference= and rework=

// reference=... and rework=..., each once, read into the request; false with the reason.
bool readRequest(const Args& a, PackRunRequest& request, std::string& failure) {
  bool reference = false, rework = false;
  for (size_t i = 1; i < a.words.size(); ++i) {
    const std::string& w = a.words[i];
    const std::string name = w.substr(0, w.find('=')), value = w.substr(w.find('=') + 1);
    if (name == "reference" && !reference) {
      reference = true;
      if (!parseReferences(value, request.references, failure)) return false;
    } else if (name == "rework" && !rework) {
      rework = true;
      if (value.empty()) failure = "rework= needs the reason for the rework";
      if (failure.empty()) failure = records::notUtf8(value);
      if (!failure.empty()) return false;
      request.rework = value;
    } else {
      failure = "reference= and rework= each once, not " + w;
      return false;
    }
  }
  return true;
}

bool requestFits(const Args& a, std::string& failure) {
  PackRunRequest request;
  return readRequest(a, request, failure);
}

// A verdict other than a pass fails the line, as a failed operation fails the run.
bool procedureRun(ScriptContext& cx, const Args& a, std::string& failure) {
  PackRunRequest request;
  if (!readRequest(a, request, failure)) return false;
  const std::string path = findProduct(cx.hostFolder, a.words[0], failure);
  if (path.empty()) return false;
  const auto product = readProduct(path, failure);
  if (!product || !cx.ensureSession(failure)) return false;
  request.pack = cx.names().pack();
  request.operatorName = cx.names().operatorName();
  const PackRunOutcome outcome = runPrinted(*cx.active(), *product, request, cx.out);
  cx.verdicts.push_back(outcome.verdict);
  if (outcome.verdict == Verdict::Pass) return true;
  failure = std::string(outcome.verdict == Verdict::Fail ? "pack " : "tester fault on pack ") +
            request.pack + (outcome.verdict == Verdict::Fail ? " failed: " : ": ") + outcome.reason;
  return false;
}

}  // namespace

const CommandGroup& procedureWords() {
  static const CommandGroup group{
      {"procedure run",
       "PRODUCT [reference=voltage=MV,temperature=DEGC,current=MA] [rework=REASON]",
       {.fixed = {text()}, .rest = pair(), .maxRest = kMostOptions},
       procedureRun,
       requestFits},
  };
  return group;
}

}  // namespace kv::app
