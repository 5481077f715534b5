/*
 * Turns the words after "sim fault" into a function that does the fault to a gauge when it is
 * called, so reading a line and striking the gauge are separate steps. parseFault picks a row of
 * kFaultCommands by its first word and hands the rest to that row's parser, which checks them and
 * stores a lambda. "after" is handled apart, because it wraps another fault and reads that one by
 * calling parseFault again. Parsers just return false on bad words; parseFault adds the usage
 * text.
 */
#include "station/sim_faults.h"

#include <limits>
#include <optional>

#include "station/script_args.h"

namespace kv::app {
namespace {

using Words = std::vector<std::string>;
using Fault = SimFault;

// The numbers follow the rules every script command's words follow.
bool hexValue(const std::string& s, unsigned max, unsigned& out) {
  // `out` changes only when the word fits, so a caller's default survives a refusal.
  auto v = script::readWord(script::hex(max), s);
  if (v) out = static_cast<unsigned>(*v);
  return v.has_value();
}

bool decimal(const std::string& s, long min, long max, long& out) {
  auto v = script::readWord(script::integer(min, max), s);
  if (v) out = static_cast<long>(*v);
  return v.has_value();
}

// Returns false so that a caller can set the reason and leave in one return statement.
bool wrongArgs(const std::string& usage, std::string& failure) {
  failure = "usage: " + usage;
  return false;
}

// Each fault parses its words into what it does to the gauge.

struct FaultCommand {
  const char* name;
  const char* args;  // the usage of the words after the name
  // Sets `fault` only when it returns true, and gives no reason when it returns false.
  bool (*parse)(const Words& args, Fault& fault);
};

bool onOff(const Words& a, bool& on) {
  if (a.size() != 1 || (a[0] != "0" && a[0] != "1")) return false;
  on = a[0] == "1";
  return true;
}

// An optional COUNT at a[at], the last word; -1 (until cleared) when absent.
bool optionalCount(const Words& a, size_t at, int& count) {
  // With at = 1, {"all"} gives -1, {"all", "3"} gives 3, and {"all", "3", "4"} is refused by the
  // size test at the end. A COUNT of 0 is refused too, and the upper limit keeps the cast to int
  // in range.
  long n = -1;
  if (a.size() > at && !decimal(a[at], 1, 1000000000, n)) return false;
  count = static_cast<int>(n);
  return a.size() <= at + 1;
}

// The count is read first because both forms share it. The lambdas capture by value: an armed
// fault runs long after these locals are gone.
bool parseNack(const Words& a, Fault& f) {
  int n = -1;
  unsigned cmd = 0;
  if (a.empty() || !optionalCount(a, 1, n)) return false;
  if (a[0] == "all") {
    f = [n](sim::SimGauge& g) { g.nackAll(n); };
    return true;
  }
  if (!hexValue(a[0], 0xFF, cmd)) return false;
  f = [cmd, n](sim::SimGauge& g) { g.nackCommand(static_cast<uint8_t>(cmd), n); };
  return true;
}

// "0.1 seed=9" gives probability 0.1 and seed 9; "0.1" alone uses seed 1, and "0.1 9" is refused
// for want of "seed=". The seed's upper limit is the largest uint32_t, so the cast below loses
// nothing.
bool parseRate(const Words& a, Fault& f) {
  long seed = 1;
  auto probability = a.empty() ? std::nullopt : script::readWord(script::real(0, 1), a[0]);
  if (!probability || a.size() > 2) return false;
  const double p = *probability;
  if (a.size() == 2 &&
      (a[1].rfind("seed=", 0) != 0 || !decimal(a[1].substr(5), 0, 4294967295L, seed)))
    return false;
  f = [p, seed](sim::SimGauge& g) { g.nackRate(p, static_cast<uint32_t>(seed)); };
  return true;
}

bool parseSealed(const Words& a, Fault& f) {
  bool on = false;
  if (!onOff(a, on)) return false;
  f = [on](sim::SimGauge& g) { g.setSealed(on); };
  return true;
}

bool parseDropCommit(const Words& a, Fault& f) {
  int n = -1;
  if (!optionalCount(a, 0, n)) return false;
  f = [n](sim::SimGauge& g) { g.dropCommits(n); };
  return true;
}

bool parseBusyStuck(const Words& a, Fault& f) {
  bool on = false;
  if (!onOff(a, on)) return false;
  f = [on](sim::SimGauge& g) { g.busyStuck(on); };
  return true;
}

bool parseShort(const Words& a, Fault& f) {
  long n = 0;
  if (a.size() != 1 || !decimal(a[0], 0, 32767, n)) return false;
  f = [n](sim::SimGauge& g) { g.shortReads(static_cast<int>(n)); };
  return true;
}

bool parseFailVerify(const Words& a, Fault& f) {
  bool on = false;
  if (!onOff(a, on)) return false;
  f = [on](sim::SimGauge& g) { g.failVerify(on); };
  return true;
}

bool parsePowerCycle(const Words& a, Fault& f) {
  if (!a.empty()) return false;
  f = [](sim::SimGauge& g) { g.powerCycle(); };
  return true;
}

// Takes any signed 32-bit code except 0, which is refused like a word that is no number.
bool parseHostError(const Words& a, Fault& f) {
  using Limits = std::numeric_limits<int32_t>;
  long code = 0;
  if (a.size() != 1 || !decimal(a[0], Limits::min(), Limits::max(), code) || code == 0)
    return false;
  f = [code](sim::SimGauge& g) { g.queueHostError(static_cast<int32_t>(code)); };
  return true;
}

bool parseClear(const Words& a, Fault& f) {
  if (!a.empty()) return false;
  f = [](sim::SimGauge& g) { g.clearFaults(); };
  return true;
}

// The order here is the order in which the full usage lists the faults. A new row is found by
// parseFault and listed in the usage without further change.
const FaultCommand kFaultCommands[] = {
    {.name = "nack", .args = "CMD|all [COUNT]", .parse = parseNack},
    {.name = "rate", .args = "P [seed=N]", .parse = parseRate},
    {.name = "sealed", .args = "0|1", .parse = parseSealed},
    {.name = "drop-commit", .args = "[COUNT]", .parse = parseDropCommit},
    {.name = "busy-stuck", .args = "0|1", .parse = parseBusyStuck},
    {.name = "short", .args = "N", .parse = parseShort},
    {.name = "fail-verify", .args = "0|1", .parse = parseFailVerify},
    {.name = "power-cycle", .args = "", .parse = parsePowerCycle},
    {.name = "host-error", .args = "CODE", .parse = parseHostError},
    {.name = "clear", .args = "", .parse = parseClear},
};
// Not a row of the table, since its parser needs mayArm and must write its own reasons, which the
// table's signature has no room for.
constexpr const char* kAfterArgs = "after N FAULT...";

std::string faultWords(const FaultCommand& c) {
  // The space is added only when words follow, so "power-cycle" ends without one.
  return std::string(c.name) + (*c.args ? " " : "") + c.args;
}

std::string allFaultsUsage() {
  std::string u = "sim fault";
  for (const auto& c : kFaultCommands) u += (&c == kFaultCommands ? " " : " | ") + faultWords(c);
  return u + " | " + kAfterArgs;
}

// An armed fault may not arm another.
bool parseFault(const Words& w, bool mayArm, Fault& fault, std::string& failure) {
  // No words at all give an empty kind, which matches no row and so ends in the full usage.
  const std::string kind = w.empty() ? "" : w[0];
  const Words args(w.begin() + (w.empty() ? 0 : 1), w.end());
  if (kind == "after") {
    long n = 0;
    const std::string usage = std::string("sim fault ") + kAfterArgs;
    if (!mayArm) return wrongArgs(usage + " (an after does not nest)", failure);
    if (args.empty() || !decimal(args[0], 0, 1000000000, n)) return wrongArgs(usage, failure);
    Fault armed;
    // The inner fault is read now, so "after 10 nack zz" fails when the line is read and not ten
    // transfers later. Its reason is already in `failure`. For "after 10 nack all 2", n is 10 and
    // the inner words are nack, all, 2.
    if (!parseFault(Words(args.begin() + 1, args.end()), false, armed, failure)) return false;
    fault = [n, armed](sim::SimGauge& g) { g.armAfter(static_cast<int>(n), armed); };
    return true;
  }
  // A known name with bad words gets that fault's own usage; an unknown name falls through to the
  // whole list.
  for (const auto& c : kFaultCommands)
    if (kind == c.name)
      return c.parse(args, fault) || wrongArgs("sim fault " + faultWords(c), failure);
  return wrongArgs(allFaultsUsage(), failure);
}

}  // namespace

bool parseSimFault(const std::vector<std::string>& words, SimFault& fault, std::string& failure) {
  return parseFault(words, true, fault, failure);
}

}  // namespace kv::app
