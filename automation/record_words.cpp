// The words of the records: the pack and the operator they name, and the last one made.
#include <ostream>

#include "automation/script_context.h"
#include "records/utf8_text.h"

namespace kv::app {
namespace {

using script::Args;
using script::text;

// Words a record will hold are UTF-8 text.
bool recordText(const char* what, const std::string& word, std::string& failure) {
  // notUtf8 gives the reason as text, and an empty string when the word is good.
  if (const std::string why = records::notUtf8(word); !why.empty())
    failure = std::string(what) + " is " + why;
  // The result is read from failure itself, so the caller has to pass it in empty.
  return failure.empty();
}
bool packFits(const Args& a, std::string& failure) {
  return recordText("the pack serial", a.words[0], failure);
}
bool operatorFits(const Args& a, std::string& failure) {
  return recordText("the operator", a.words[0], failure);
}

bool pack(ScriptContext& cx, const Args& a, std::string&) {
  cx.names().setPack(a.words[0]);
  return true;
}

bool operatorName(ScriptContext& cx, const Args& a, std::string&) {
  cx.names().setOperator(a.words[0]);
  return true;
}

// The first input of that name wins; a dash stands for a record that has none, such as an
// operation without a chemistry.
std::string inputOf(const records::Record& r, const std::string& name) {
  for (const auto& in : r.inputs)
    if (in.name == name) return in.value;
  return "-";
}

std::string orDash(const std::string& s) { return s.empty() ? "-" : s; }

bool recordsLast(ScriptContext& cx, const Args&, std::string& failure) {
  // This does not open a session: with none active, or one that has recorded nothing, r is null
  // and the line fails with the same reason.
  const records::Record* r = cx.active() ? cx.active()->records().last() : nullptr;
  if (!r) {
    failure = "no operation has been recorded in this run";
    return false;
  }
  // An empty device becomes a dash, so that its field still has a value for a script to split on.
  cx.out << "RECORD op=" << r->operation << " outcome=" << (r->success ? "success" : "failure")
         << " pack=" << script::escaped(r->pack) << " device=" << orDash(r->targetKey)
         << " chem=" << inputOf(*r, "chem_id") << " status=" << r->status << "\n";
  return true;
}

}  // namespace

const CommandGroup& recordWords() {
  // Built on the first call and kept, so the returned reference stays good.
  static const CommandGroup group{
      {"pack", "SERIAL", {.fixed = {text()}}, pack, packFits},
      {"operator", "NAME", {.fixed = {text()}}, operatorName, operatorFits},
      {"records last", "", {}, recordsLast},
  };
  return group;
}

}  // namespace kv::app
