/*
 * Executes a text script against a plug-in host session, one command a line, and stops at the
 * first line that fails. run hands each line to runLine, which splits it into words, and dispatch
 * passes them to the command's handler; a handler that returns false leaves the reason in failure.
 * The session is opened by the first command that needs it, so the device has to be chosen before
 * that. Handlers share the active session, its open forms, the scripted dialogs and a cursor over
 * the messages shown. Simulator faults are first parsed into functions, then run on the gauge.
 */
#include "app/script/script_runner.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <functional>
#include <istream>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>

#include "platform/ini/profile.h"
#include "platform/ui/controls.h"
#include "platform/ui/flex_grid.h"

namespace kv::app {
namespace {

using Words = std::vector<std::string>;

// Takes one to eight bare hex digits, which fit in 32 bits. The end-pointer test refuses trailing
// text, so 0x1F fails: the parse stops at the x. On false, out may already hold the number, as for
// 1FF with a max of FF, so callers must not use it then.
bool hexValue(const std::string& s, unsigned max, unsigned& out) {
  if (s.empty() || s.size() > 8) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && p == s.data() + s.size() && out <= max;
}

// Both bounds are inclusive, and the whole word has to be the number: 12a and +5 are refused.
bool decimal(const std::string& s, long min, long max, long& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out >= min && out <= max;
}

bool number(const std::string& s, double& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// "key=value" words after the command's fixed words.
bool options(const Words& w, size_t from, std::vector<std::pair<std::string, std::string>>& out,
             std::string& failure) {
  // Splits at the first equals sign: a=b=c gives the name a and the value b=c. A repeated name is
  // kept twice, in order, so a caller that applies the pairs in turn ends with the last.
  for (size_t i = from; i < w.size(); ++i) {
    auto eq = w[i].find('=');
    if (eq == std::string::npos || eq == 0) {
      failure = "expected name=value, got \"" + w[i] + "\"";
      return false;
    }
    out.emplace_back(w[i].substr(0, eq), w[i].substr(eq + 1));
  }
  return true;
}

std::string hexBytes(const uint8_t* b, size_t n) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

// A printed field on one line: a backslash, line breaks, tabs and other control characters
// written as the quoting rules read them back (\\, \n, \r, \t, \xHH); `quote` too when given.
std::string escaped(const std::string& s, char quote = 0) {
  std::string e;
  for (char c : s) {
    // A plain char may be signed; a UTF-8 byte such as 0xC3 would then be negative and pass the
    // test for below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || (quote && c == quote)) {
      e += '\\';
      e += c;
    } else if (c == '\n') {
      e += "\\n";
    } else if (c == '\r') {
      e += "\\r";
    } else if (c == '\t') {
      e += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      e += hex;
    } else {
      e += c;
    }
  }
  return e;
}

// Escapes the quote too, so that splitWords reads the result back as one word with the original
// text; expect relies on this.
std::string quoted(const std::string& s) { return "\"" + escaped(s, '"') + "\""; }

// The character an escape inside quotes stands for, from line[i] (the backslash) on; i is
// left at its last character. Nothing for a backslash that starts no escape.
std::optional<char> unescape(const std::string& line, size_t& i) {
  if (i + 1 >= line.size()) return std::nullopt;
  char c = 0;
  switch (line[i + 1]) {
    case '"':
    case '\\':
      c = line[i + 1];
      break;
    case 'n':
      c = '\n';
      break;
    case 'r':
      c = '\r';
      break;
    case 't':
      c = '\t';
      break;
    case 'x': {
      unsigned v = 0;
      // Both hex digits must be there, and the end test below refuses \x4G. For \x41 i moves on by
      // three, to the 1, and the caller's ++i then reaches the next character.
      if (i + 3 >= line.size()) return std::nullopt;
      auto [end, ec] = std::from_chars(line.data() + i + 2, line.data() + i + 4, v, 16);
      if (ec != std::errc() || end != line.data() + i + 4) return std::nullopt;
      i += 3;
      return static_cast<char>(v);
    }
    default:
      return std::nullopt;
  }
  // The two-character escapes end here. The paths that return nothing leave i alone, so the caller
  // can keep the backslash as plain text.
  ++i;
  return c;
}

bool wrongArgs(const std::string& usage, std::string& failure) {
  failure = "usage: " + usage;
  return false;
}

// ---- Simulator faults: each command parses its words into a fault to run on the gauge, now
// or armed for a later transfer.

using Fault = std::function<void(sim::SimGauge&)>;

// parse either sets fault and returns true, or returns false without a message; parseFault then
// makes the usage text from name and args. Nothing touches the gauge while parsing.
struct FaultCommand {
  const char* name;
  const char* args;  // the usage of the words after the name
  bool (*parse)(const Words& args, Fault& fault);
};

bool onOff(const Words& a, bool& on) {
  if (a.size() != 1 || (a[0] != "0" && a[0] != "1")) return false;
  on = a[0] == "1";
  return true;
}

// An optional COUNT at a[at], the last word; -1 (until cleared) when absent.
bool optionalCount(const Words& a, size_t at, int& count) {
  // The range starts at 1, so a count of 0 is refused, and the size test at the end refuses words
  // after the count. For nack 10 3 the caller passes at = 1 and gets 3.
  long n = -1;
  if (a.size() > at && !decimal(a[at], 1, 1000000000, n)) return false;
  count = static_cast<int>(n);
  return a.size() <= at + 1;
}

bool parseNack(const Words& a, Fault& f) {
  int n = -1;
  unsigned cmd = 0;
  if (a.empty() || !optionalCount(a, 1, n)) return false;
  // Any word other than all is a command byte in hex, so nack 10 means 0x10. The function captures
  // its values by copy, because an armed fault runs after this call has returned.
  if (a[0] == "all") {
    f = [n](sim::SimGauge& g) { g.nackAll(n); };
    return true;
  }
  if (!hexValue(a[0], 0xFF, cmd)) return false;
  f = [cmd, n](sim::SimGauge& g) { g.nackCommand(static_cast<uint8_t>(cmd), n); };
  return true;
}

bool parseRate(const Words& a, Fault& f) {
  double p = 0;
  long seed = 1;
  if (a.empty() || a.size() > 2 || !number(a[0], p) || p < 0 || p > 1) return false;
  // The seed needs its five-character prefix, which substr cuts off. Without the word the seed is
  // 1.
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

bool parseHostError(const Words& a, Fault& f) {
  using Limits = std::numeric_limits<int32_t>;
  long code = 0;
  // The range is that of int32_t, so the cast below loses nothing. 0 is refused, as the status
  // checks in this code read 0 as no error.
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

// The usage text follows this order. The word after is no row here: it parses another fault and
// must know whether it may, which this parse signature does not carry.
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
constexpr const char* kAfterArgs = "after N FAULT...";

std::string faultWords(const FaultCommand& c) {
  return std::string(c.name) + (*c.args ? " " : "") + c.args;
}

std::string allFaultsUsage() {
  std::string u = "sim fault";
  for (const auto& c : kFaultCommands) u += (&c == kFaultCommands ? " " : " | ") + faultWords(c);
  return u + " | " + kAfterArgs;
}

// `w` holds the words after "sim fault". An armed fault may not arm another.
bool parseFault(const Words& w, bool mayArm, Fault& fault, std::string& failure) {
  const std::string kind = w.empty() ? "" : w[0];
  const Words args(w.begin() + (w.empty() ? 0 : 1), w.end());
  if (kind == "after") {
    long n = 0;
    const std::string usage = std::string("sim fault ") + kAfterArgs;
    if (!mayArm) return wrongArgs(usage + " (an after does not nest)", failure);
    if (args.empty() || !decimal(args[0], 0, 1000000000, n)) return wrongArgs(usage, failure);
    Fault armed;
    // The rest of the line is parsed as a fault of its own. after 3 nack all 1 arms nackAll(1)
    // with n = 3, while after 3 after 2 clear is refused because mayArm is false the second time.
    // The inner reason is passed on unchanged.
    if (!parseFault(Words(args.begin() + 1, args.end()), false, armed, failure)) return false;
    fault = [n, armed](sim::SimGauge& g) { g.armAfter(static_cast<int>(n), armed); };
    return true;
  }
  for (const auto& c : kFaultCommands)
    if (kind == c.name)
      return c.parse(args, fault) || wrongArgs("sim fault " + faultWords(c), failure);
  return wrongArgs(allFaultsUsage(), failure);
}

}  // namespace

// Splits at spaces, tabs and carriage returns, so CRLF line ends leave nothing behind. A quote may
// open inside a word: text="a b" is the single word text=a b. Outside quotes a backslash is an
// ordinary character. On false, words is incomplete and not to be used.
bool splitWords(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool inWord = false, inQuote = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (inQuote) {
      // Tried before the test for a closing quote, so that an escaped quote does not end the
      // quoted part. A backslash that starts no escape is kept, as in "C:\dir".
      std::optional<char> escapedChar = c == '\\' ? unescape(line, i) : std::nullopt;
      if (escapedChar) {
        word += *escapedChar;
      } else if (c == '"') {
        inQuote = false;
      } else {
        word += c;
      }
    } else if (c == '"') {
      // Sets inWord as well, so that an empty pair of quotes still makes a word; a script gives an
      // empty value this way.
      inQuote = inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inQuote) return false;
  if (inWord) words.push_back(word);
  return true;
}

ScriptRunner::ScriptRunner(std::string hostFolder, Clock& clock, std::ostream& out)
    : hostFolder_(std::move(hostFolder)), clock_(clock), out_(out) {}

ScriptRunner::~ScriptRunner() {
  // Comes first because the signal handlers hold this, and disconnecting them needs the session's
  // windows still alive.
  detach();  // a session it did not open outlives it
  session_.reset();
}

int ScriptRunner::run(std::istream& script) {
  std::string line, failure;
  // Blank and comment lines count too, so the number in FAIL line N is the line in the script.
  for (int n = 1; std::getline(script, line); ++n) {
    if (!runLine(line, failure)) {
      out_ << "FAIL line " << n << ": " << failure << "\n";
      out_.flush();
      return 1;
    }
  }
  out_.flush();
  return 0;
}

bool ScriptRunner::runLine(const std::string& line, std::string& failure) {
  std::vector<std::string> w;
  size_t first = line.find_first_not_of(" \t\r");
  // A # starts a comment only as the first character after blanks. Past this test the line has a
  // character that is no separator, so splitWords yields at least one word and dispatch may read
  // w[0].
  if (first == std::string::npos || line[first] == '#') return true;
  if (!splitWords(line, w)) {
    failure = "a quote is not closed";
    return false;
  }
  // An exception thrown by a command becomes this line's failure, so run can still report the line
  // number.
  try {
    return dispatch(w, failure);
  } catch (const std::exception& e) {
    failure = std::string("error: ") + e.what();
  } catch (...) {
    failure = "unexpected error";
  }
  return false;
}

bool ScriptRunner::ensureSession(std::string& failure) {
  if (active_) return true;
  // Kept local until the folder and the device are both accepted, so a failure here leaves the
  // runner without a session.
  auto s = std::make_unique<HostSession>(hostFolder_, clock_, dialogs_);
  if (!s->checkFolder(&failure) || !s->openDevice(choice_, &failure)) return false;
  session_ = std::move(s);
  // Has to come before startSession: the sim lines run there come back into ensureSession, which
  // must find active_ set, or each would try to open another session.
  attach(*session_);
  if (startSession(failure)) return true;
  // detach works through active_, which points at the session, so it comes before the reset.
  detach();
  session_.reset();
  return false;
}

// The session's first transfers: the power-on sim commands, then the host's identification.
bool ScriptRunner::startSession(std::string& failure) {
  for (const auto& words : powerOnSim_) {
    // Goes through the same path as a script line, so --sim "fault nack all" acts like the line
    // sim fault nack all. A fault set here is already in force when identify runs.
    if (!runLine("sim " + words, failure)) {
      failure = "--sim \"" + words + "\": " + failure;
      return false;
    }
  }
  // A simulated gauge that does not answer is still scripted: its plug-ins meet the silence
  // themselves, as a user would.
  std::string why;
  if (active_->identify(&why) || active_->simulator()) return true;
  failure = why;
  return false;
}

void ScriptRunner::attach(HostSession& session) {
  // Leaves the former session first, so that its signals no longer reach this runner and forms_ is
  // empty for the new one. Forms that were open before attach are not listed.
  detach();
  active_ = &session;
  formCreated_ =
      session.windows().TopLevelCreated.connect([this](ui::Control& f) { forms_.push_back(&f); });
  formDestroyed_ = session.windows().TopLevelDestroyed.connect(
      [this](ui::Control& f) { std::erase(forms_, &f); });
}

void ScriptRunner::detach() {
  if (!active_) return;
  // The connections belong to active_, so they are released before the pointer is cleared. forms_
  // is emptied because no signal would report a form's destruction any more and its pointer would
  // go stale.
  active_->windows().TopLevelCreated.disconnect(formCreated_);
  active_->windows().TopLevelDestroyed.disconnect(formDestroyed_);
  active_ = nullptr;
  forms_.clear();
}

// Walks the plug-ins from last to first and takes the first that has a control, passing over
// entries without one. It does not open a session: with none, the script is told to load a
// plug-in.
host::PluginControl* ScriptRunner::current(std::string& failure) {
  if (active_)
    for (auto it = active_->plugins().rbegin(); it != active_->plugins().rend(); ++it)
      if ((*it)->control) return (*it)->control.get();
  failure = "no plug-in loaded (use: plugin cal|chem)";
  return nullptr;
}

ui::Control* ScriptRunner::control(const std::string& path, std::string& failure) {
  host::PluginControl* pc = current(failure);
  if (!pc) return nullptr;
  // The plug-in's own surface comes first, so a path found there hides the same path on a form.
  // The forms follow in the order they were created, each by its own path and then by a search
  // inside it.
  if (ui::Control* c = pc->surface().find(path)) return c;
  for (ui::Control* f : forms_) {
    if (f->path() == path) return f;
    if (ui::Control* c = f->find(path)) return c;
  }
  failure = "no control " + path;
  return nullptr;
}

sim::SimGauge* ScriptRunner::simulator(std::string& failure) {
  if (!ensureSession(failure)) return nullptr;
  if (active_->simulator()) return active_->simulator();
  failure = "the device is not the simulator";
  return nullptr;
}

// Commands that act on a plug-in go through current or control and fail until one is loaded.
// answer, choose, wait and ini open no session, so they can stand before plugin to prepare for it.
bool ScriptRunner::dispatch(const Words& w, std::string& failure) {
  const std::string& cmd = w[0];
  if (cmd == "device") return device(w, failure);
  if (cmd == "plugin") return plugin(w, failure);
  if (cmd == "show" || cmd == "terminate") {
    if (w.size() != 1) return wrongArgs(cmd, failure);
    host::PluginControl* pc = current(failure);
    if (!pc) return false;
    cmd == "show" ? pc->show() : pc->terminate();
    return true;
  }
  if (cmd == "prop") {
    if (w.size() != 3) return wrongArgs("prop NAME VALUE", failure);
    host::PluginControl* pc = current(failure);
    if (!pc) return false;
    if (int32_t st = pc->setProperty(w[1], host::Value(w[2]))) {
      failure = "prop " + w[1] + ": error " + std::to_string(st);
      return false;
    }
    return true;
  }
  if (cmd == "get") {
    if (w.size() != 2) return wrongArgs("get NAME", failure);
    host::PluginControl* pc = current(failure);
    if (!pc) return false;
    host::Value v;
    if (int32_t st = pc->getProperty(w[1], v)) {
      failure = "get " + w[1] + ": error " + std::to_string(st);
      return false;
    }
    out_ << w[1] << "=" << escaped(host::toText(v)) << "\n";
    return true;
  }
  if (cmd == "call") {
    if (w.size() != 2) return wrongArgs("call METHOD", failure);
    host::PluginControl* pc = current(failure);
    if (!pc) return false;
    std::vector<host::Value> args;
    host::Value result;
    if (int32_t st = pc->callMethod(w[1], args, result)) {
      failure = "call " + w[1] + ": error " + std::to_string(st);
      return false;
    }
    if (!std::holds_alternative<std::monostate>(result))
      out_ << w[1] << " -> " << escaped(host::toText(result)) << "\n";
    return true;
  }
  if (cmd == "click" || cmd == "type" || cmd == "check" || cmd == "gridclick" || cmd == "hover" ||
      cmd == "wheel")
    return userAction(w, failure);
  if (cmd == "answer") {
    if (w.size() < 2) return wrongArgs("answer WORD...", failure);
    for (size_t i = 1; i < w.size(); ++i) {
      int32_t a = ui::mb::answerFromName(w[i]);
      if (!a) {
        failure = "not an answer: " + w[i] + " (ok, cancel, yes, no, abort, retry, ignore)";
        return false;
      }
      // Queued word by word, so answers ahead of an unknown word are already in the queue when the
      // line fails.
      dialogs_.queueAnswer(a);
    }
    return true;
  }
  if (cmd == "choose") {
    if (w.size() != 2) return wrongArgs("choose PATH|cancel", failure);
    w[1] == "cancel" ? dialogs_.queueFileCancel() : dialogs_.queueFile(w[1]);
    return true;
  }
  if (cmd == "wait") {
    double s = 0;
    if (w.size() != 2 || !number(w[1], s) || s < 0) return wrongArgs("wait SECONDS", failure);
    // Time passes through the runner's clock in whole milliseconds. Adding 0.5 before the cast
    // rounds to the nearest: 0.0016 s gives 1.6 + 0.5 = 2.1, so 2 ms.
    clock_.runFor(static_cast<int64_t>(s * 1000 + 0.5));
    return true;
  }
  if (cmd == "state" || cmd == "grid") {
    if (w.size() != 2) return wrongArgs(cmd + " CTRL", failure);
    ui::Control* c = control(w[1], failure);
    if (!c) return false;
    if (cmd == "state") {
      out_ << stateLine(*c) << "\n";
      return true;
    }
    auto* g = dynamic_cast<ui::FlexGrid*>(c);
    if (!g) {
      failure = w[1] + " is not a grid";
      return false;
    }
    for (int r = 0; r < g->rows(); ++r) {
      out_ << "row " << r << ":";
      // Tabs part the cells, and escaped writes a tab inside a cell as \t, so the columns stay
      // distinct.
      for (int col = 0; col < g->cols(); ++col)
        out_ << (col ? "\t" : " ") << escaped(g->textMatrix(r, col));
      out_ << "\n";
    }
    return true;
  }
  if (cmd == "messages") {
    if (w.size() != 1) return wrongArgs("messages", failure);
    printMessages();
    return true;
  }
  if (cmd == "expect") return expect(w, failure);
  if (cmd == "sim") return sim(w, failure);
  if (cmd == "ini") {
    // A setting of the installation, as an engineer edits it before a show.
    if (w.size() != 6 || w[1] != "write" || w[2].find("..") != std::string::npos || w[2].empty() ||
        w[2][0] == '/')
      return wrongArgs("ini write FILE SECTION KEY VALUE (FILE inside the host folder)", failure);
    // The test above refuses a name that is empty, starts with a slash or has two dots in a row
    // anywhere, so a..b.ini is refused too. The slash is added only when the folder is not empty
    // and does not end in one.
    std::string folder =
        hostFolder_ + (hostFolder_.empty() || hostFolder_.back() == '/' ? "" : "/");
    if (!ini::writeString(w[3], w[4], w[5], folder + w[2])) {
      failure = "cannot write " + w[2];
      return false;
    }
    return true;
  }
  if (cmd == "bus") return bus(w, failure);
  failure = "unknown command \"" + cmd + "\"";
  return false;
}

bool ScriptRunner::device(const Words& w, std::string& failure) {
  if (w.size() < 2 || w[1] != "sim")
    return wrongArgs("device sim [style=N] [devtype=HEX] [fw=HEX] [sealed=0|1] [flash-ms=N]",
                     failure);
  // ensureSession opens the device from choice_ once, so a choice made later would have no effect;
  // a second device line is refused too.
  if (deviceChosen_ || active_) {
    failure = "the device is already chosen (device comes before plugin)";
    return false;
  }
  std::vector<std::pair<std::string, std::string>> opts;
  if (!options(w, 2, opts, failure)) return false;
  SimChoice sim;
  for (auto& [k, v] : opts) {
    long n = 0;
    unsigned h = 0;
    // Each test takes the name and its range together, so style=7 ends in the same refusal as an
    // unknown name.
    if (k == "style" && decimal(v, 0, 6, n)) {
      sim.style = static_cast<int>(n);
    } else if (k == "devtype" && hexValue(v, 0xFFFF, h)) {
      sim.deviceType = static_cast<uint16_t>(h);
    } else if (k == "fw" && hexValue(v, 0xFFFF, h)) {
      sim.firmware = static_cast<uint16_t>(h);
    } else if (k == "sealed" && (v == "0" || v == "1")) {
      sim.sealed = v == "1";
    } else if (k == "flash-ms" && decimal(v, 0, 60000, n)) {
      sim.flashWriteMs = static_cast<int32_t>(n);
    } else {
      failure = "bad device option " + k + "=" + v;
      return false;
    }
  }
  // Reached only when all options were good, so a refused line leaves choice_ as it was. The whole
  // SimChoice is replaced, and options not named take its defaults.
  choice_.kind = DeviceChoice::Kind::Sim;
  choice_.sim = sim;
  deviceChosen_ = true;
  return true;
}

bool ScriptRunner::plugin(const Words& w, std::string& failure) {
  if (w.size() != 2 || (w[1] != "cal" && w[1] != "chem"))
    return wrongArgs("plugin cal|chem", failure);
  if (!ensureSession(failure)) return false;
  // An entry comes back even when the load failed: its control is then null and its failure holds
  // the reason.
  HostSession::Plugin& p = active_->loadPlugin(w[1]);
  if (!p.control) {
    failure = p.failure;
    return false;
  }
  return true;
}

bool ScriptRunner::userAction(const Words& w, std::string& failure) {
  const std::string& cmd = w[0];
  // The count includes the command word: click and hover take just a control, gridclick also a row
  // and a column, and type, check and wheel one more word.
  size_t want = cmd == "gridclick" ? 4 : (cmd == "click" || cmd == "hover") ? 2 : 3;
  if (w.size() != want)
    return wrongArgs(cmd == "gridclick" ? "gridclick CTRL ROW COL"
                     : cmd == "type"    ? "type CTRL TEXT"
                     : cmd == "check"   ? "check CTRL 0|1"
                     : cmd == "wheel"   ? "wheel CTRL DELTA"
                                        : cmd + " CTRL",
                     failure);
  ui::Control* c = control(w[1], failure);
  if (!c) return false;
  // Returns false once the reason is set, so that action || unreachable() means done, or failed
  // with this message.
  auto unreachable = [&] {
    failure = w[1] + " cannot be reached (hidden, disabled or locked)";
    return false;
  };
  if (cmd == "click") return c->userClick() || unreachable();
  if (cmd == "hover") return c->userMouseMove(15, 15) || unreachable();
  if (cmd == "type") {
    auto* t = dynamic_cast<ui::TextBox*>(c);
    if (!t) {
      failure = w[1] + " is not a text box";
      return false;
    }
    return t->userType(w[2]) || unreachable();
  }
  if (cmd == "check") {
    if (w[2] != "0" && w[2] != "1") return wrongArgs("check CTRL 0|1", failure);
    bool want1 = w[2] == "1";
    bool now = false;
    if (auto* b = dynamic_cast<ui::CheckBox*>(c))
      now = b->value() == ui::CheckBox::kChecked;
    else if (auto* o = dynamic_cast<ui::OptionButton*>(c))
      now = o->value();
    else {
      failure = w[1] + " is not a check box or option button";
      return false;
    }
    // Clicks only when the state has to change: check CTRL 1 on a checked box succeeds without a
    // click, even if the box cannot be reached. A box value other than kChecked counts as 0.
    return now == want1 || c->userClick() || unreachable();
  }
  if (cmd == "gridclick") {
    auto* g = dynamic_cast<ui::FlexGrid*>(c);
    long r = 0, col = 0;
    if (!g) {
      failure = w[1] + " is not a grid";
      return false;
    }
    // Cells count from 0. In a grid without rows the upper bound is -1, so each row number is
    // refused.
    if (!decimal(w[2], 0, g->rows() - 1, r) || !decimal(w[3], 0, g->cols() - 1, col)) {
      failure = "no cell " + w[2] + "," + w[3] + " in " + w[1];
      return false;
    }
    return g->userClickCell(static_cast<int>(r), static_cast<int>(col)) || unreachable();
  }
  // wheel: the pointer over the control's centre, delivered to the plug-in's window.
  long delta = 0;
  if (!decimal(w[2], -32768, 32767, delta)) return wrongArgs("wheel CTRL DELTA", failure);
  int x = 0, y = 0;
  // Adds the offsets of the control and of its parents, to get its position within the outermost
  // one.
  for (const ui::Control* a = c; a; a = a->parent()) {
    x += a->left();
    y += a->top();
  }
  // With left offsets of 300 and 150 along the chain and a width of 600, x is (450 + 300) / 15 =
  // 50.
  x = (x + c->width() / 2) / 15;
  y = (y + c->height() / 2) / 15;
  // Not null here: control found c above, which it does only after current gave a plug-in.
  host::PluginControl* pc = current(failure);
  auto p = ui::packWheel(0, static_cast<int>(delta), x, y);
  active_->windows().sendMessage(pc->surface().hwnd(), ui::msg::kMouseWheel, p.wParam, p.lParam);
  return true;
}

// The tests are separate ifs, so a control that matches several of these types shows a field for
// each. expect splits this line again with splitWords, so a new field has to keep the form
// name=value, with free text quoted. Flags print as 0 or 1.
std::string ScriptRunner::stateLine(const ui::Control& c) const {
  std::ostringstream s;
  s << c.path() << " visible=" << c.visible() << " enabled=" << c.enabled();
  if (auto* k = dynamic_cast<const ui::CaptionedControl*>(&c))
    s << " caption=" << quoted(k->caption());
  if (auto* t = dynamic_cast<const ui::TextBox*>(&c)) s << " text=" << quoted(t->text());
  if (auto* g = dynamic_cast<const ui::FlexGrid*>(&c)) s << " text=" << quoted(g->text());
  if (auto* b = dynamic_cast<const ui::CheckBox*>(&c)) s << " value=" << b->value();
  if (auto* o = dynamic_cast<const ui::OptionButton*>(&c)) s << " value=" << (o->value() ? 1 : 0);
  if (auto* p = dynamic_cast<const ui::ProgressBar*>(&c)) s << " value=" << p->value();
  s << " bold=" << c.fontBold();
  return s.str();
}

void ScriptRunner::printMessages() {
  const auto& shown = dialogs_.shown();
  // Starts at the cursor that expect also moves, so messages an earlier expect matched or passed
  // over are not printed.
  for (size_t i = messageCursor_; i < shown.size(); ++i) {
    const auto& b = shown[i];
    if (b.kind == ui::ScriptedDialogs::Kind::Message)
      out_ << "MSG style=" << b.style << " title=" << quoted(b.title) << " text=" << quoted(b.text)
           << " answer=" << ui::mb::answerName(b.answer) << "\n";
    else
      out_ << "FILE " << (b.kind == ui::ScriptedDialogs::Kind::Open ? "open" : "save")
           << " title=" << quoted(b.title) << " file=" << quoted(b.fileName) << "\n";
  }
  // All messages so far now count as seen, so a later expect message finds only newer ones.
  messageCursor_ = shown.size();
}

bool ScriptRunner::expect(const Words& w, std::string& failure) {
  if (w.size() == 3 && w[1] == "message") {
    const auto& shown = dialogs_.shown();
    // Looks for the exact text from the cursor on and moves the cursor past the match. With A, B
    // and C shown, expecting B leaves only C, so expecting A next fails: expectations must follow
    // the order of the messages.
    for (size_t i = messageCursor_; i < shown.size(); ++i) {
      if (shown[i].kind == ui::ScriptedDialogs::Kind::Message && shown[i].text == w[2]) {
        messageCursor_ = i + 1;
        return true;
      }
    }
    failure = "no message " + quoted(w[2]) + " was shown";
    for (size_t i = messageCursor_; i < shown.size(); ++i)
      if (shown[i].kind == ui::ScriptedDialogs::Kind::Message)
        failure += "; shown: " + quoted(shown[i].text);
    return false;
  }
  if (w.size() == 4 && w[1] == "state") {
    ui::Control* c = control(w[2], failure);
    if (!c) return false;
    auto eq = w[3].find('=');
    if (eq == std::string::npos) return wrongArgs("expect state CTRL FIELD=VALUE", failure);
    std::string field = w[3].substr(0, eq), want = w[3].substr(eq + 1);
    std::vector<std::string> parts;
    // splitWords takes off the quotes and escapes, so want is compared with the control's real
    // text, blanks included.
    if (!splitWords(stateLine(*c), parts)) parts.clear();
    for (const auto& part : parts) {
      auto e = part.find('=');
      if (e != std::string::npos && part.substr(0, e) == field) {
        if (part.substr(e + 1) == want) return true;
        failure =
            w[2] + " " + field + " is " + quoted(part.substr(e + 1)) + ", not " + quoted(want);
        return false;
      }
    }
    failure = w[2] + " has no field " + field;
    return false;
  }
  return wrongArgs("expect message \"TEXT\" | expect state CTRL FIELD=VALUE", failure);
}

bool ScriptRunner::sim(const Words& w, std::string& failure) {
  if (w.size() < 2)
    return wrongArgs("sim truth|error|cca|fault|df|poke|image|status|log ...", failure);
  sim::SimGauge* g = simulator(failure);
  if (!g) return false;
  const std::string& what = w[1];
  if (what == "fault") return simFault(w, failure);
  if (what == "truth" || what == "error") {
    std::vector<std::pair<std::string, std::string>> opts;
    if (!options(w, 2, opts, failure)) return false;
    // Changes are made on copies and written back after the last option, so a bad option changes
    // nothing and fields not named keep their values.
    sim::Truth t = g->truth();
    sim::HardwareErrors e = g->errors();
    for (auto& [k, v] : opts) {
      double d = 0;
      // The command and the name together pick the field; a name of the other command gives null
      // and is refused, as in sim truth cc_gain=1.
      double* field = what == "truth" ? (k == "voltage"   ? &t.voltageMv
                                         : k == "temp"    ? &t.temperatureC
                                         : k == "current" ? &t.currentMa
                                                          : nullptr)
                                      : (k == "voltage_gain"   ? &e.voltageGain
                                         : k == "temp_offset"  ? &e.temperatureOffsetC
                                         : k == "cc_gain"      ? &e.ccGain
                                         : k == "cc_offset"    ? &e.ccOffset
                                         : k == "board_offset" ? &e.boardOffset
                                                               : nullptr);
      if (!field || !number(v, d)) {
        failure = "bad sim " + what + " value " + k + "=" + v;
        return false;
      }
      *field = d;
    }
    g->setTruth(t);
    g->setErrors(e);
    return true;
  }
  if (what == "key") {
    unsigned k1 = 0, k2 = 0;
    if (w.size() != 4 || !hexValue(w[2], 0xFFFF, k1) || !hexValue(w[3], 0xFFFF, k2))
      return wrongArgs("sim key HEX HEX", failure);
    g->setFullAccessKey({static_cast<uint16_t>(k1), static_cast<uint16_t>(k2)});
    return true;
  }
  if (what == "cca") {
    double s = 0;
    if (w.size() != 3 || !number(w[2], s) || s < 0) return wrongArgs("sim cca SECONDS", failure);
    g->startCca(static_cast<int32_t>(s * 1000 + 0.5));
    return true;
  }
  if (what == "df") {
    long id = 0;
    if (w.size() != 3 || !decimal(w[2], 0, 255, id)) return wrongArgs("sim df SUBCLASS", failure);
    int size = g->flash().subclassSize(static_cast<int>(id));
    if (size == 0) {
      failure = "no subclass " + w[2];
      return false;
    }
    std::vector<uint8_t> b(static_cast<size_t>(size));
    g->flash().read(static_cast<int>(id), 0, b.data(), size);
    out_ << "DF " << id << ": " << hexBytes(b.data(), b.size()) << "\n";
    return true;
  }
  if (what == "poke") {
    long id = 0, offset = 0;
    if (w.size() < 5 || !decimal(w[2], 0, 255, id) || !decimal(w[3], 0, 1023, offset))
      return wrongArgs("sim poke SUBCLASS OFFSET HEX...", failure);
    // All bytes are parsed before poke is called, so a bad word leaves the flash as it was. The
    // limit of 1023 above bounds only the offset; poke reports bytes that fall outside the
    // subclass.
    std::vector<uint8_t> bytes;
    for (size_t i = 4; i < w.size(); ++i) {
      unsigned h = 0;
      if (!hexValue(w[i], 0xFF, h)) return wrongArgs("sim poke SUBCLASS OFFSET HEX...", failure);
      bytes.push_back(static_cast<uint8_t>(h));
    }
    if (!g->poke(static_cast<int>(id), static_cast<int>(offset), bytes)) {
      failure = "bytes outside subclass " + w[2];
      return false;
    }
    return true;
  }
  if (what == "image" && w.size() == 2) {
    const auto& img = g->flash().image();
    // 32 rows of 32 bytes, 1024 in all; row 2 starts at byte 64.
    for (int r = 0; r < 32; ++r)
      out_ << "ROW " << r << ": " << hexBytes(img.data() + 32 * r, 32) << "\n";
    return true;
  }
  if (what == "status" && w.size() == 2) {
    char word[8];
    std::snprintf(word, sizeof word, "%04X", g->controlStatus());
    const char* mode = g->mode() == sim::Mode::Rom           ? "rom"
                       : g->mode() == sim::Mode::Calibration ? "cal"
                                                             : "normal";
    out_ << "STATUS word=" << word << " mode=" << mode << "\n";
    return true;
  }
  if (what == "log" && w.size() == 2) {
    for (const auto& t : g->takeLog()) {
      char head[64];
      std::snprintf(head, sizeof head, "LOG t=%lld addr=%02X cmd=%02X %s status=%d",
                    static_cast<long long>(t.timeMs), t.address, t.command,
                    t.write ? "write" : "read", t.status);
      out_ << head << " data=" << hexBytes(t.bytes.data(), t.bytes.size()) << "\n";
    }
    return true;
  }
  failure = "unknown sim command \"" + what + "\"";
  return false;
}

bool ScriptRunner::simFault(const Words& w, std::string& failure) {
  sim::SimGauge* g = simulator(failure);
  if (!g) return false;
  Fault fault;
  // sim has checked that there are at least two words, so begin() + 2 is valid; with nothing after
  // fault the reason is the list of all faults.
  if (!parseFault(Words(w.begin() + 2, w.end()), true, fault, failure)) return false;
  // Runs the fault now; for after, this only arms the inner one. A line that does not parse never
  // gets here.
  fault(*g);
  return true;
}

bool ScriptRunner::bus(const Words& w, std::string& failure) {
  if (w.size() < 3 || (w[1] != "read" && w[1] != "write"))
    return wrongArgs("bus read CMD COUNT [addr=HEX] | bus write CMD HEX... [addr=HEX]", failure);
  if (!ensureSession(failure)) return false;
  unsigned cmd = 0, addr = 0xAA;
  if (!hexValue(w[2], 0xFF, cmd)) {
    failure = "bad command " + w[2];
    return false;
  }
  Words rest(w.begin() + 3, w.end());
  // Only the last word can be the address. It is taken off, so the rest is the count or the data:
  // bus write 3E 01 00 addr=AA sends the bytes 01 00.
  if (!rest.empty() && rest.back().rfind("addr=", 0) == 0) {
    if (!hexValue(rest.back().substr(5), 0xFF, addr)) {
      failure = "bad address " + rest.back();
      return false;
    }
    rest.pop_back();
  }
  host::HostDevice* dev = active_->device();
  if (w[1] == "read") {
    long n = 0;
    if (rest.size() != 1 || !decimal(rest[0], 0, 256, n))
      return wrongArgs("bus read CMD COUNT [addr=HEX]", failure);
    std::vector<uint8_t> buf(static_cast<size_t>(n));
    int16_t count = static_cast<int16_t>(n);
    // count goes by reference and may come back changed, so the print uses it and not n, with no
    // data for a nonzero status. The status is output, not a failure of the line, so the script
    // goes on after a bus error.
    int32_t st = dev->I2CReadBlock_(static_cast<int16_t>(cmd), host::byRef(count), buf,
                                    static_cast<int16_t>(addr));
    out_ << "BUS status=" << st << " data=" << hexBytes(buf.data(), st == 0 ? size_t(count) : 0)
         << "\n";
    return true;
  }
  // May stay empty: bus write 3E passes the command with a length of 0.
  std::vector<uint8_t> bytes;
  for (const auto& h : rest) {
    unsigned b = 0;
    if (!hexValue(h, 0xFF, b)) return wrongArgs("bus write CMD HEX... [addr=HEX]", failure);
    bytes.push_back(static_cast<uint8_t>(b));
  }
  int32_t st = dev->I2CWriteBlock(static_cast<int16_t>(cmd), static_cast<int16_t>(bytes.size()),
                                  bytes, static_cast<int16_t>(addr));
  out_ << "BUS status=" << st << "\n";
  return true;
}

}  // namespace kv::app
