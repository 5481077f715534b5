#include "automation/script_runner.h"

#include <algorithm>
#include <cctype>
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
#include "platform/text/escape.h"
#include "platform/ui/chart.h"
#include "platform/ui/controls.h"
#include "platform/ui/flex_grid.h"
#include "records/utf8_text.h"
#include "station/bus_log.h"
#include "station/sim_faults.h"

namespace kv::app {
namespace {

using Words = std::vector<std::string>;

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
  const char prefixed[] = {'\\', quote, '\0'};
  return text::escapeControls(s, std::string_view(prefixed, quote ? 2 : 1));
}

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
      if (i + 3 >= line.size()) return std::nullopt;
      auto [end, ec] = std::from_chars(line.data() + i + 2, line.data() + i + 4, v, 16);
      if (ec != std::errc() || end != line.data() + i + 4) return std::nullopt;
      i += 3;
      return static_cast<char>(v);
    }
    default:
      return std::nullopt;
  }
  ++i;
  return c;
}

bool wrongArgs(const std::string& usage, std::string& failure) {
  failure = "usage: " + usage;
  return false;
}

}  // namespace

bool splitWords(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool inWord = false, inQuote = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (inQuote) {
      std::optional<char> escapedChar = c == '\\' ? unescape(line, i) : std::nullopt;
      if (escapedChar) {
        word += *escapedChar;
      } else if (c == '"') {
        inQuote = false;
      } else {
        word += c;
      }
    } else if (c == '"') {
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
  detach();  // a session it did not open outlives it
  session_.reset();
}

namespace {

// A reason as FAIL prints it, its line breaks and other control characters escaped so that
// the mark stays one line.
std::string oneLine(const std::string& s) {
  std::string e;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      e += escaped(std::string(1, c));
    else
      e += c;
  }
  return e;
}

bool blankOrComment(const std::string& line) {
  size_t first = line.find_first_not_of(" \t\r");
  return first == std::string::npos || line[first] == '#';
}

}  // namespace

int ScriptRunner::run(std::istream& script) {
  std::string line, failure;
  for (int n = 1; std::getline(script, line); ++n) {
    const bool ok = runLine(line, failure);
    if (!ok && !failedLine_) {
      failedLine_ = n;
      failure_ = failure;
    }
    if (replyMarks_) {
      if (blankOrComment(line)) continue;
      if (ok)
        out_ << "OK " << n << "\n";
      else
        out_ << "ERR " << n << " " << oneLine(failure) << "\n";
      out_.flush();
    } else if (!ok) {
      out_ << "FAIL line " << n << ": " << failure << "\n";
      out_.flush();
      return 1;
    }
  }
  out_.flush();
  return failedLine_ ? 1 : 0;
}

bool ScriptRunner::runLine(const std::string& line, std::string& failure) {
  std::vector<std::string> w;
  if (blankOrComment(line)) return true;
  if (!splitWords(line, w)) {
    failure = "a quote is not closed";
    return false;
  }
  try {
    Args args;
    const Command* c = parse(w, args, failure);
    return c && (this->*(c->run))(args, failure);
  } catch (const std::exception& e) {
    failure = std::string("error: ") + e.what();
  } catch (...) {
    failure = "unexpected error";
  }
  return false;
}

bool ScriptRunner::ensureSession(std::string& failure) {
  if (active_) return true;
  auto s = std::make_unique<HostSession>(hostFolder_, clock_, dialogs_);
  if (!s->checkFolder(&failure)) return false;
  if (!s->openDevice(choice_, &failure)) {
    deviceFailed_ = true;
    return false;
  }
  session_ = std::move(s);
  attach(*session_);
  if (onOpened_) onOpened_(*session_);
  session_->records().setPack(pack_);
  session_->records().setOperator(operator_);
  if (startSession(failure)) return true;
  detach();
  session_.reset();
  return false;
}

bool ScriptRunner::applyPowerOnSim(std::string& failure) {
  for (const auto& words : powerOnSim_) {
    if (!runLine("sim " + words, failure)) {
      failure = "--sim \"" + words + "\": " + failure;
      return false;
    }
  }
  return true;
}

// The session's first transfers: the power-on sim commands, then the host's identification.
bool ScriptRunner::startSession(std::string& failure) {
  if (!applyPowerOnSim(failure)) return false;
  // A simulated gauge that does not answer is still scripted: its plug-ins meet the silence
  // themselves, as a user would.
  std::string why;
  if (active_->identify(&why)) return true;
  // A gauge in ROM mode is there: the chemistry plug-in takes it out when the user says so.
  if (active_->inRomMode()) out_ << "NOTE " << why << "\n";
  if (active_->inRomMode() || active_->simulator()) return true;
  deviceFailed_ = true;
  failure = why;
  return false;
}

void ScriptRunner::attach(HostSession& session) {
  detach();
  active_ = &session;
  formCreated_ =
      session.windows().TopLevelCreated.connect([this](ui::Control& f) { forms_.push_back(&f); });
  formDestroyed_ = session.windows().TopLevelDestroyed.connect(
      [this](ui::Control& f) { std::erase(forms_, &f); });
}

void ScriptRunner::detach() {
  if (!active_) return;
  active_->windows().TopLevelCreated.disconnect(formCreated_);
  active_->windows().TopLevelDestroyed.disconnect(formDestroyed_);
  active_ = nullptr;
  forms_.clear();
}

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

// ---- The commands: one row each, its words checked by the row before its handler runs.

namespace {

using script::hex;
using script::integer;
using script::oneOf;
using script::real;
using script::text;

constexpr double kDaySeconds = 86400;  // the longest a wait or a simulated calibration runs
constexpr long kMaxReadBytes = 256;
// The host's byte count is 16-bit: a longer write cannot be one transfer.
constexpr long kMaxWriteBytes = std::numeric_limits<int16_t>::max();

// The faults' own table says which fault's words are wrong.
bool faultFits(const script::Args& a, std::string& failure) {
  SimFault fault;
  return parseSimFault(a.words, fault, failure);
}

// Words a record will hold are UTF-8 text.
bool recordText(const char* what, const std::string& word, std::string& failure) {
  if (const std::string why = records::notUtf8(word); !why.empty())
    failure = std::string(what) + " is " + why;
  return failure.empty();
}
bool packFits(const script::Args& a, std::string& failure) {
  return recordText("the pack serial", a.words[0], failure);
}
bool operatorFits(const script::Args& a, std::string& failure) {
  return recordText("the operator", a.words[0], failure);
}

// "sim truth" and "sim error": each option names a field.
template <class Values>
struct Field {
  const char* name;
  double Values::*field;
};

template <class Values, size_t N>
void setFields(const script::Args& a, const Field<Values> (&fields)[N], Values& v) {
  for (const auto& [name, value] : a.options)
    for (const auto& f : fields)
      if (name == f.name) v.*(f.field) = value;
}

constexpr Field<sim::Truth> kTruthFields[] = {{"voltage", &sim::Truth::voltageMv},
                                              {"temp", &sim::Truth::temperatureC},
                                              {"current", &sim::Truth::currentMa}};
constexpr Field<sim::HardwareErrors> kErrorFields[] = {
    {"voltage_gain", &sim::HardwareErrors::voltageGain},
    {"temp_offset", &sim::HardwareErrors::temperatureOffsetC},
    {"cc_gain", &sim::HardwareErrors::ccGain},
    {"cc_offset", &sim::HardwareErrors::ccOffset},
    {"board_offset", &sim::HardwareErrors::boardOffset}};

}  // namespace

const std::vector<ScriptRunner::Command>& ScriptRunner::commands() {
  using S = ScriptRunner;
  static const std::vector<Command> table{
      {"device sim",
       "[style=0..6] [devtype=HEX] [fw=HEX] [sealed=0|1] [flash-ms=0..60000]",
       {.options = {{"style", integer(0, 6)},
                    {"devtype", hex(0xFFFF)},
                    {"fw", hex(0xFFFF)},
                    {"sealed", integer(0, 1)},
                    {"flash-ms", integer(0, 60000)}}},
       &S::deviceSim},
      {"plugin", "cal|chem", {.fixed = {oneOf("cal|chem")}}, &S::plugin},
      {"show", "", {}, &S::show},
      {"terminate", "", {}, &S::terminate},
      {"prop", "NAME VALUE", {.fixed = {text(), text()}}, &S::prop},
      {"get", "NAME", {.fixed = {text()}}, &S::get},
      {"call", "METHOD", {.fixed = {text()}}, &S::call},
      {"click", "CTRL", {.fixed = {text()}}, &S::click},
      {"hover", "CTRL", {.fixed = {text()}}, &S::hover},
      {"type", "CTRL TEXT", {.fixed = {text(), text()}}, &S::type},
      {"check", "CTRL 0|1", {.fixed = {text(), oneOf("0|1")}}, &S::checkBox},
      {"gridclick",
       "CTRL ROW COL",
       {.fixed = {text(), integer(0, 32767), integer(0, 32767)}},
       &S::gridClick},
      {"wheel",
       "CTRL DELTA (-32768 to 32767)",
       {.fixed = {text(), integer(-32768, 32767)}},
       &S::wheel},
      {"answer", "WORD...", {.rest = text(), .minRest = 1, .maxRest = SIZE_MAX}, &S::answer},
      {"choose", "PATH|cancel", {.fixed = {text()}}, &S::choose},
      {"wait", "SECONDS (0 to 86400)", {.fixed = {real(0, kDaySeconds)}}, &S::wait},
      {"state", "CTRL", {.fixed = {text()}}, &S::state},
      {"grid", "CTRL", {.fixed = {text()}}, &S::grid},
      {"chart", "CTRL", {.fixed = {text()}}, &S::chart},
      {"messages", "", {}, &S::messages},
      {"expect message", "\"TEXT\"", {.fixed = {text()}}, &S::expectMessage},
      {"expect state", "CTRL FIELD=VALUE", {.fixed = {text(), script::pair()}}, &S::expectState},
      {"ini write",
       "FILE SECTION KEY VALUE (FILE inside the host folder)",
       {.fixed = {text(), text(), text(), text()}},
       &S::iniWrite,
       [](const Args& a, std::string&) {
         const std::string& file = a.words[0];
         return !file.empty() && file[0] != '/' && file.find("..") == std::string::npos;
       }},
      {"sim truth",
       "[voltage=0..65535] [temp=-273..1000] [current=-32768..32767]",
       {.options = {{"voltage", real(0, 65535)},
                    {"temp", real(-273.15, 1000)},
                    {"current", real(-32768, 32767)}}},
       &S::simTruth},
      {"sim error",
       "[voltage_gain=0.01..100] [temp_offset=-1000..1000] [cc_gain=0.01..100] "
       "[cc_offset=-32768..32767] [board_offset=-32768..32767]",
       {.options = {{"voltage_gain", real(0.01, 100)},
                    {"temp_offset", real(-1000, 1000)},
                    {"cc_gain", real(0.01, 100)},
                    {"cc_offset", real(-32768, 32767)},
                    {"board_offset", real(-32768, 32767)}}},
       &S::simError},
      {"sim key", "HEX HEX", {.fixed = {hex(0xFFFF), hex(0xFFFF)}}, &S::simKey},
      {"sim cca", "SECONDS (0 to 86400)", {.fixed = {real(0, kDaySeconds)}}, &S::simCca},
      {"sim fault", "FAULT...", {.rest = text(), .maxRest = SIZE_MAX}, &S::simFault, faultFits},
      {"sim df", "SUBCLASS (0 to 255)", {.fixed = {integer(0, 255)}}, &S::simDf},
      {"sim poke",
       "SUBCLASS OFFSET HEX... (0 to 255, 0 to 1023)",
       {.fixed = {integer(0, 255), integer(0, 1023)},
        .rest = hex(0xFF),
        .minRest = 1,
        .maxRest = 1024},
       &S::simPoke},
      {"sim image", "", {}, &S::simImage},
      {"sim status", "", {}, &S::simStatus},
      {"sim log", "", {}, &S::simLog},
      {"pack", "SERIAL", {.fixed = {text()}}, &S::pack, packFits},
      {"operator", "NAME", {.fixed = {text()}}, &S::operatorName, operatorFits},
      {"records last", "", {}, &S::recordsLast},
      {"chemistry select",
       "ID (the Chem ID, hexadecimal digits)",
       {.fixed = {text()}},
       &S::chemistrySelect,
       [](const Args& a, std::string&) {
         const std::string& id = a.words[0];
         return !id.empty() && id.size() <= 8 &&
                id.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
       }},
      {"bus read",
       "CMD COUNT [addr=HEX] (COUNT 0 to 256)",
       {.fixed = {hex(0xFF), integer(0, kMaxReadBytes)}, .options = {{"addr", hex(0xFF)}}},
       &S::busRead},
      {"bus write",
       "CMD HEX... [addr=HEX] (at most 32767 bytes)",
       {.fixed = {hex(0xFF)},
        .rest = hex(0xFF),
        .maxRest = kMaxWriteBytes,
        .options = {{"addr", hex(0xFF)}}},
       &S::busWrite},
  };
  return table;
}

namespace {

std::string usageOf(const char* name, const char* usage) {
  return std::string(name) + (*usage ? " " : "") + usage;
}

}  // namespace

const ScriptRunner::Command* ScriptRunner::parse(const Words& w, Args& args, std::string& failure) {
  const Command* found = nullptr;
  std::string group;  // the usages of every command that starts with the line's first word
  for (const auto& c : commands()) {
    const std::string_view name(c.name);
    const size_t blank = name.find(' ');
    if (name.substr(0, blank) != w[0]) continue;
    group += (group.empty() ? "" : " | ") + usageOf(c.name, c.usage);
    if (blank == std::string_view::npos || (w.size() > 1 && name.substr(blank + 1) == w[1]))
      found = &c;
  }
  if (group.empty()) {
    failure = "unknown command \"" + w[0] + "\"";
    return nullptr;
  }
  if (!found) {
    wrongArgs(group, failure);
    return nullptr;
  }
  const size_t skip = std::string_view(found->name).find(' ') == std::string_view::npos ? 1 : 2;
  std::string bad;
  auto read = script::readArgs(found->args, Words(w.begin() + skip, w.end()), bad);
  if (!read) {
    wrongArgs(usageOf(found->name, found->usage), failure);
    if (!bad.empty()) failure += " (" + quoted(bad) + " does not fit)";
    return nullptr;
  }
  std::string why;
  if (found->fits && !found->fits(*read, why)) {
    failure = why.empty() ? "usage: " + usageOf(found->name, found->usage) : why;
    return nullptr;
  }
  args = std::move(*read);
  return found;
}

bool ScriptRunner::check(const std::string& line, std::string& failure) {
  Words w;
  if (!splitWords(line, w)) {
    failure = "a quote is not closed";
    return false;
  }
  Args args;
  return w.empty() || parse(w, args, failure);
}

bool ScriptRunner::unreachable(const std::string& name, std::string& failure) {
  failure = name + " cannot be reached (hidden, disabled or locked)";
  return false;
}

namespace {
SimChoice simChoiceOf(const script::Args& a) {
  SimChoice sim;
  if (auto v = a.option("style")) sim.style = static_cast<int>(*v);
  if (auto v = a.option("devtype")) sim.deviceType = static_cast<uint16_t>(*v);
  if (auto v = a.option("fw")) sim.firmware = static_cast<uint16_t>(*v);
  if (auto v = a.option("sealed")) sim.sealed = *v != 0;
  if (auto v = a.option("flash-ms")) sim.flashWriteMs = static_cast<int32_t>(*v);
  return sim;
}
}  // namespace

bool ScriptRunner::readSimChoice(const std::vector<std::string>& words, SimChoice& choice,
                                 std::string& failure) {
  std::vector<std::string> w{"device", "sim"};
  w.insert(w.end(), words.begin(), words.end());
  Args args;
  if (!parse(w, args, failure)) return false;
  choice = simChoiceOf(args);
  return true;
}

bool ScriptRunner::deviceSim(const Args& a, std::string& failure) {
  if (deviceChosen_ || active_) {
    failure = "the device is already chosen (device comes before plugin)";
    return false;
  }
  choice_.kind = DeviceChoice::Kind::Sim;
  choice_.sim = simChoiceOf(a);
  deviceChosen_ = true;
  return true;
}

bool ScriptRunner::plugin(const Args& a, std::string& failure) {
  if (!ensureSession(failure)) return false;
  HostSession::Plugin& p = active_->loadPlugin(a.words[0]);
  if (!p.control) {
    failure = p.failure;
    return false;
  }
  return true;
}

bool ScriptRunner::show(const Args&, std::string& failure) {
  host::PluginControl* pc = current(failure);
  if (pc) pc->show();
  return pc;
}

bool ScriptRunner::terminate(const Args&, std::string& failure) {
  host::PluginControl* pc = current(failure);
  if (pc) pc->terminate();
  return pc;
}

bool ScriptRunner::prop(const Args& a, std::string& failure) {
  host::PluginControl* pc = current(failure);
  if (!pc) return false;
  if (int32_t st = pc->setProperty(a.words[0], host::Value(a.words[1]))) {
    failure = "prop " + a.words[0] + ": error " + std::to_string(st);
    return false;
  }
  return true;
}

bool ScriptRunner::get(const Args& a, std::string& failure) {
  host::PluginControl* pc = current(failure);
  if (!pc) return false;
  host::Value v;
  if (int32_t st = pc->getProperty(a.words[0], v)) {
    failure = "get " + a.words[0] + ": error " + std::to_string(st);
    return false;
  }
  out_ << a.words[0] << "=" << escaped(host::toText(v)) << "\n";
  return true;
}

bool ScriptRunner::call(const Args& a, std::string& failure) {
  host::PluginControl* pc = current(failure);
  if (!pc) return false;
  std::vector<host::Value> args;
  host::Value result;
  if (int32_t st = pc->callMethod(a.words[0], args, result)) {
    failure = "call " + a.words[0] + ": error " + std::to_string(st);
    return false;
  }
  if (!std::holds_alternative<std::monostate>(result))
    out_ << a.words[0] << " -> " << escaped(host::toText(result)) << "\n";
  return true;
}

bool ScriptRunner::click(const Args& a, std::string& failure) {
  ui::Control* c = control(a.words[0], failure);
  return c && (c->userClick() || unreachable(a.words[0], failure));
}

bool ScriptRunner::hover(const Args& a, std::string& failure) {
  ui::Control* c = control(a.words[0], failure);
  return c && (c->userMouseMove(15, 15) || unreachable(a.words[0], failure));
}

bool ScriptRunner::type(const Args& a, std::string& failure) {
  ui::Control* c = control(a.words[0], failure);
  if (!c) return false;
  auto* t = dynamic_cast<ui::TextBox*>(c);
  if (!t) {
    failure = a.words[0] + " is not a text box";
    return false;
  }
  return t->userType(a.words[1]) || unreachable(a.words[0], failure);
}

bool ScriptRunner::checkBox(const Args& a, std::string& failure) {
  ui::Control* c = control(a.words[0], failure);
  if (!c) return false;
  const bool want = a.words[1] == "1";
  bool now = false;
  if (auto* b = dynamic_cast<ui::CheckBox*>(c)) {
    now = b->value() == ui::CheckBox::kChecked;
  } else if (auto* o = dynamic_cast<ui::OptionButton*>(c)) {
    now = o->value();
  } else {
    failure = a.words[0] + " is not a check box or option button";
    return false;
  }
  return now == want || c->userClick() || unreachable(a.words[0], failure);
}

bool ScriptRunner::gridClick(const Args& a, std::string& failure) {
  ui::Control* c = control(a.words[0], failure);
  if (!c) return false;
  auto* g = dynamic_cast<ui::FlexGrid*>(c);
  if (!g) {
    failure = a.words[0] + " is not a grid";
    return false;
  }
  const int r = a.as<int>(1), col = a.as<int>(2);
  if (r >= g->rows() || col >= g->cols()) {
    failure = "no cell " + a.words[1] + "," + a.words[2] + " in " + a.words[0];
    return false;
  }
  return g->userClickCell(r, col) || unreachable(a.words[0], failure);
}

// The pointer over the control's centre, delivered to the plug-in's window.
bool ScriptRunner::wheel(const Args& a, std::string& failure) {
  ui::Control* c = control(a.words[0], failure);
  if (!c) return false;
  int x = 0, y = 0;
  for (const ui::Control* p = c; p; p = p->parent()) {
    x += p->left();
    y += p->top();
  }
  x = (x + c->width() / 2) / 15;
  y = (y + c->height() / 2) / 15;
  host::PluginControl* pc = current(failure);
  auto p = ui::packWheel(0, a.as<int>(1), x, y);
  active_->windows().sendMessage(pc->surface().hwnd(), ui::msg::kMouseWheel, p.wParam, p.lParam);
  return true;
}

bool ScriptRunner::answer(const Args& a, std::string& failure) {
  std::vector<int32_t> answers;
  for (const auto& word : a.words) {
    int32_t answer = ui::mb::answerFromName(word);
    if (!answer) {
      failure = "not an answer: " + word + " (ok, cancel, yes, no, abort, retry, ignore)";
      return false;
    }
    answers.push_back(answer);
  }
  for (int32_t answer : answers) dialogs_.queueAnswer(answer);
  return true;
}

bool ScriptRunner::choose(const Args& a, std::string&) {
  a.words[0] == "cancel" ? dialogs_.queueFileCancel() : dialogs_.queueFile(a.words[0]);
  return true;
}

bool ScriptRunner::wait(const Args& a, std::string&) {
  clock_.runFor(static_cast<int64_t>(a.values[0] * 1000 + 0.5));
  return true;
}

bool ScriptRunner::state(const Args& a, std::string& failure) {
  ui::Control* c = control(a.words[0], failure);
  if (!c) return false;
  out_ << stateLine(*c) << "\n";
  return true;
}

bool ScriptRunner::grid(const Args& a, std::string& failure) {
  ui::Control* c = control(a.words[0], failure);
  if (!c) return false;
  auto* g = dynamic_cast<ui::FlexGrid*>(c);
  if (!g) {
    failure = a.words[0] + " is not a grid";
    return false;
  }
  for (int r = 0; r < g->rows(); ++r) {
    out_ << "row " << r << ":";
    for (int col = 0; col < g->cols(); ++col)
      out_ << (col ? "\t" : " ") << escaped(g->textMatrix(r, col));
    out_ << "\n";
  }
  return true;
}

// One line a series: "SERIES name=voltage points=N last=T,V", "last=-" when it has none.
bool ScriptRunner::chart(const Args& a, std::string& failure) {
  ui::Control* c = control(a.words[0], failure);
  if (!c) return false;
  auto* chart = dynamic_cast<ui::Chart*>(c);
  if (!chart) {
    failure = a.words[0] + " is not a chart";
    return false;
  }
  for (const auto& s : chart->series()) {
    out_ << "SERIES name=" << escaped(s.name) << " points=" << s.points.size() << " last=";
    if (s.points.empty()) {
      out_ << "-\n";
      continue;
    }
    char last[64];
    std::snprintf(last, sizeof last, "%.6g,%.6g", s.points.back().t, s.points.back().v);
    out_ << last << "\n";
  }
  return true;
}

bool ScriptRunner::messages(const Args&, std::string&) {
  printMessages();
  return true;
}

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
  for (size_t i = messageCursor_; i < shown.size(); ++i) {
    const auto& b = shown[i];
    if (b.kind == ui::ScriptedDialogs::Kind::Message)
      out_ << "MSG style=" << b.style << " title=" << quoted(b.title) << " text=" << quoted(b.text)
           << " answer=" << ui::mb::answerName(b.answer) << "\n";
    else
      out_ << "FILE " << (b.kind == ui::ScriptedDialogs::Kind::Open ? "open" : "save")
           << " title=" << quoted(b.title) << " file=" << quoted(b.fileName) << "\n";
  }
  messageCursor_ = shown.size();
}

bool ScriptRunner::expectMessage(const Args& a, std::string& failure) {
  const auto& shown = dialogs_.shown();
  for (size_t i = messageCursor_; i < shown.size(); ++i) {
    if (shown[i].kind == ui::ScriptedDialogs::Kind::Message && shown[i].text == a.words[0]) {
      messageCursor_ = i + 1;
      return true;
    }
  }
  failure = "no message " + quoted(a.words[0]) + " was shown";
  for (size_t i = messageCursor_; i < shown.size(); ++i)
    if (shown[i].kind == ui::ScriptedDialogs::Kind::Message)
      failure += "; shown: " + quoted(shown[i].text);
  return false;
}

bool ScriptRunner::expectState(const Args& a, std::string& failure) {
  const std::string& name = a.words[0];
  ui::Control* c = control(name, failure);
  if (!c) return false;
  const auto eq = a.words[1].find('=');
  const std::string field = a.words[1].substr(0, eq), want = a.words[1].substr(eq + 1);
  std::vector<std::string> parts;
  if (!splitWords(stateLine(*c), parts)) parts.clear();
  for (const auto& part : parts) {
    auto e = part.find('=');
    if (e != std::string::npos && part.substr(0, e) == field) {
      if (part.substr(e + 1) == want) return true;
      failure = name + " " + field + " is " + quoted(part.substr(e + 1)) + ", not " + quoted(want);
      return false;
    }
  }
  failure = name + " has no field " + field;
  return false;
}

// A setting of the installation, as an engineer edits it before a show.
bool ScriptRunner::iniWrite(const Args& a, std::string& failure) {
  std::string folder = hostFolder_ + (hostFolder_.empty() || hostFolder_.back() == '/' ? "" : "/");
  if (!ini::writeString(a.words[1], a.words[2], a.words[3], folder + a.words[0])) {
    failure = "cannot write " + a.words[0];
    return false;
  }
  return true;
}

bool ScriptRunner::simTruth(const Args& a, std::string& failure) {
  sim::SimGauge* g = simulator(failure);
  if (!g) return false;
  sim::Truth t = g->truth();
  setFields(a, kTruthFields, t);
  g->setTruth(t);
  return true;
}

bool ScriptRunner::simError(const Args& a, std::string& failure) {
  sim::SimGauge* g = simulator(failure);
  if (!g) return false;
  sim::HardwareErrors e = g->errors();
  setFields(a, kErrorFields, e);
  g->setErrors(e);
  return true;
}

bool ScriptRunner::simKey(const Args& a, std::string& failure) {
  sim::SimGauge* g = simulator(failure);
  if (g) g->setFullAccessKey({a.as<uint16_t>(0), a.as<uint16_t>(1)});
  return g;
}

bool ScriptRunner::simCca(const Args& a, std::string& failure) {
  sim::SimGauge* g = simulator(failure);
  if (g) g->startCca(static_cast<int32_t>(a.values[0] * 1000 + 0.5));
  return g;
}

bool ScriptRunner::simFault(const Args& a, std::string& failure) {
  sim::SimGauge* g = simulator(failure);
  if (!g) return false;
  SimFault fault;
  if (!parseSimFault(a.words, fault, failure)) return false;
  fault(*g);
  return true;
}

bool ScriptRunner::simDf(const Args& a, std::string& failure) {
  sim::SimGauge* g = simulator(failure);
  if (!g) return false;
  const int id = a.as<int>(0);
  int size = g->flash().subclassSize(id);
  if (size == 0) {
    failure = "no subclass " + a.words[0];
    return false;
  }
  std::vector<uint8_t> b(static_cast<size_t>(size));
  g->flash().read(id, 0, b.data(), size);
  out_ << "DF " << id << ": " << hexBytes(b.data(), b.size()) << "\n";
  return true;
}

bool ScriptRunner::simPoke(const Args& a, std::string& failure) {
  sim::SimGauge* g = simulator(failure);
  if (!g) return false;
  std::vector<uint8_t> bytes;
  for (size_t i = 2; i < a.values.size(); ++i) bytes.push_back(a.as<uint8_t>(i));
  if (!g->poke(a.as<int>(0), a.as<int>(1), bytes)) {
    failure = "bytes outside subclass " + a.words[0];
    return false;
  }
  return true;
}

bool ScriptRunner::simImage(const Args&, std::string& failure) {
  sim::SimGauge* g = simulator(failure);
  if (!g) return false;
  const auto& img = g->flash().image();
  for (int r = 0; r < 32; ++r)
    out_ << "ROW " << r << ": " << hexBytes(img.data() + 32 * r, 32) << "\n";
  return true;
}

bool ScriptRunner::simStatus(const Args&, std::string& failure) {
  sim::SimGauge* g = simulator(failure);
  if (!g) return false;
  char word[8];
  std::snprintf(word, sizeof word, "%04X", g->controlStatus());
  const char* mode = g->mode() == sim::Mode::Rom           ? "rom"
                     : g->mode() == sim::Mode::Calibration ? "cal"
                                                           : "normal";
  out_ << "STATUS word=" << word << " mode=" << mode << "\n";
  return true;
}

bool ScriptRunner::simLog(const Args&, std::string& failure) {
  sim::SimGauge* g = simulator(failure);
  if (!g) return false;
  for (const auto& logged : g->takeLog()) {
    host::Transfer t{logged.address, logged.command, logged.write, logged.bytes, logged.status};
    if (carriesKey(t, g->config().fullAccessKey, g->config().macRegister)) maskBytes(t);
    char head[64];
    std::snprintf(head, sizeof head, "LOG t=%lld addr=%02X cmd=%02X %s status=%d",
                  static_cast<long long>(logged.timeMs), t.address, t.command,
                  t.write ? "write" : "read", t.status);
    out_ << head << " data=" << busDataText(t) << "\n";
  }
  return true;
}

bool ScriptRunner::busRead(const Args& a, std::string& failure) {
  if (!ensureSession(failure)) return false;
  const auto address = static_cast<int16_t>(a.option("addr").value_or(0xAA));
  std::vector<uint8_t> buf(a.as<size_t>(1));
  auto count = a.as<int16_t>(1);
  int32_t st = active_->device()->I2CReadBlock_(a.as<int16_t>(0), host::byRef(count), buf, address);
  out_ << "BUS status=" << st << " data=" << hexBytes(buf.data(), st == 0 ? size_t(count) : 0)
       << "\n";
  return true;
}

bool ScriptRunner::busWrite(const Args& a, std::string& failure) {
  if (!ensureSession(failure)) return false;
  const auto address = static_cast<int16_t>(a.option("addr").value_or(0xAA));
  std::vector<uint8_t> bytes;
  for (size_t i = 1; i < a.values.size(); ++i) bytes.push_back(a.as<uint8_t>(i));
  int32_t st = active_->device()->I2CWriteBlock(a.as<int16_t>(0),
                                                static_cast<int16_t>(bytes.size()), bytes, address);
  out_ << "BUS status=" << st << "\n";
  return true;
}

void ScriptRunner::setPack(const std::string& serial) {
  pack_ = serial;
  if (active_) active_->records().setPack(serial);
}

void ScriptRunner::setOperator(const std::string& name) {
  operator_ = name;
  if (active_) active_->records().setOperator(name);
}

bool ScriptRunner::pack(const Args& a, std::string&) {
  setPack(a.words[0]);
  return true;
}

bool ScriptRunner::operatorName(const Args& a, std::string&) {
  setOperator(a.words[0]);
  return true;
}

namespace {

std::string inputOf(const records::Record& r, const std::string& name) {
  for (const auto& in : r.inputs)
    if (in.name == name) return in.value;
  return "-";
}

std::string orDash(const std::string& s) { return s.empty() ? "-" : s; }

}  // namespace

bool ScriptRunner::recordsLast(const Args&, std::string& failure) {
  const records::Record* r = active_ ? active_->records().last() : nullptr;
  if (!r) {
    failure = "no operation has been recorded in this run";
    return false;
  }
  out_ << "RECORD op=" << r->operation << " outcome=" << (r->success ? "success" : "failure")
       << " pack=" << escaped(r->pack) << " device=" << orDash(r->targetKey)
       << " chem=" << inputOf(*r, "chem_id") << " status=" << r->status << "\n";
  return true;
}

namespace {

// A Chem ID as the list and a script may both write it: "0315" is "315".
std::string chemIdKey(const std::string& text) {
  const size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
  std::string id = b == std::string::npos ? "" : text.substr(b, e - b + 1);
  const size_t nz = id.find_first_not_of('0');
  id = nz == std::string::npos ? (id.empty() ? "" : "0") : id.substr(nz);
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return id;
}

}  // namespace

// A click on the entry's Chem ID cell, found by its header: sorting moves the columns, and an
// entry spans one row per known cell.
bool ScriptRunner::chemistrySelect(const Args& a, std::string& failure) {
  host::PluginControl* pc = nullptr;
  if (active_)
    for (const auto& p : active_->plugins())
      if (p->kind == "chem" && p->control) pc = p->control.get();
  if (!pc) {
    failure = "the chemistry plug-in is not loaded (use: plugin chem)";
    return false;
  }
  auto* g = dynamic_cast<ui::FlexGrid*>(pc->surface().find("grdChemistry"));
  int idCol = -1;
  for (int c = 0; g && g->rows() > 0 && c < g->cols(); ++c)
    if (g->textMatrix(0, c) == "ID") idCol = c;
  if (idCol < 0) {
    failure = "the chemistry list is not filled (use: show)";
    return false;
  }
  const std::string want = chemIdKey(a.words[0]);
  for (int r = g->fixedRows(); r < g->rows(); ++r)
    if (chemIdKey(g->textMatrix(r, idCol)) == want)
      return g->userClickCell(r, idCol) || unreachable("grdChemistry", failure);
  failure = "no chemistry with Chem ID " + a.words[0] + " in the list";
  return false;
}

}  // namespace kv::app
