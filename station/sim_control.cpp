/*
 * Runs the "sim" commands that change or print the state of a simulated gauge, and reads the
 * options that choose which gauge to simulate. A line is split into words, matched against one
 * table of commands and checked there, and the handler in the matching row then gets the gauge,
 * the words as read and a stream for its output. Checking and running share the same reading step,
 * so a line can be tested before there is a device. Handlers return false with a reason in
 * failure.
 */
#include "station/sim_control.h"

#include <cstdio>
#include <exception>
#include <ostream>

#include "gauge/cal_style.h"
#include "sim/sim_meter.h"
#include "station/bus_log.h"
#include "station/sim_faults.h"

namespace kv::app {
namespace {

using script::Args;
using script::hex;
using script::hexBytes;
using script::integer;
using script::oneOf;
using script::pair;
using script::real;
using script::text;

constexpr double kDaySeconds = 86400;  // the longest a simulated calibration runs
constexpr long kMaxFlashWriteMs = 60000;

// "sim truth" and "sim error": each option names a field.
template <class Values>
struct Field {
  const char* name;
  double Values::*field;
};

// Fields without an option keep the value that v came in with. Options are applied in the order
// written, so a repeated name ends with its last value. The names must match those in the
// command's rules: one missing from the field table would be accepted and then do nothing.
template <class Values, size_t N>
void setFields(const Args& a, const Field<Values> (&fields)[N], Values& v) {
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

// Starts from the gauge's present truth, so "sim truth temp=30" leaves voltage and current as they
// were.
bool truth(sim::SimGauge& g, const Args& a, std::ostream&, std::string&) {
  sim::Truth t = g.truth();
  setFields(a, kTruthFields, t);
  g.setTruth(t);
  return true;
}

bool errors(sim::SimGauge& g, const Args& a, std::ostream&, std::string&) {
  sim::HardwareErrors e = g.errors();
  setFields(a, kErrorFields, e);
  g.setErrors(e);
  return true;
}

// The command's rule limits both words to 0xFFFF, so the casts lose nothing.
bool key(sim::SimGauge& g, const Args& a, std::ostream&, std::string&) {
  g.setFullAccessKey({a.as<uint16_t>(0), a.as<uint16_t>(1)});
  return true;
}

bool cca(sim::SimGauge& g, const Args& a, std::ostream&, std::string&) {
  // Seconds become whole milliseconds, and adding 0.5 before the cut rounds to the nearest: 1.2346
  // gives 1234.6, then 1235. The longest time allowed, 86400 seconds, is 86400000 and fits in 32
  // bits.
  g.startCca(static_cast<int32_t>(a.values[0] * 1000 + 0.5));
  return true;
}

// The faults' own table says which fault's words are wrong.
bool faultFits(const Args& a, std::string& failure) {
  SimFault fault;
  return parseSimFault(a.words, fault, failure);
}

bool fault(sim::SimGauge& g, const Args& a, std::ostream&, std::string& failure) {
  SimFault f;
  if (!parseSimFault(a.words, f, failure)) return false;
  f(g);
  return true;
}

bool dataFlash(sim::SimGauge& g, const Args& a, std::ostream& out, std::string& failure) {
  const int id = a.as<int>(0);
  // A size of 0 stands for a subclass that does not exist. The rule for the word admits 0 to 255
  // whether or not the gauge has that subclass, so this can be found out only here, with the gauge
  // at hand.
  int size = g.flash().subclassSize(id);
  if (size == 0) {
    failure = "no subclass " + a.words[0];
    return false;
  }
  std::vector<uint8_t> b(static_cast<size_t>(size));
  g.flash().read(id, 0, b.data(), size);
  out << "DF " << id << ": " << hexBytes(b.data(), b.size()) << "\n";
  return true;
}

bool poke(sim::SimGauge& g, const Args& a, std::ostream&, std::string& failure) {
  std::vector<uint8_t> bytes;
  // Words 0 and 1 are the subclass and the offset, so the data starts at 2. The hex rule keeps
  // each value within a byte.
  for (size_t i = 2; i < a.values.size(); ++i) bytes.push_back(a.as<uint8_t>(i));
  if (!g.poke(a.as<int>(0), a.as<int>(1), bytes)) {
    failure = "bytes outside subclass " + a.words[0];
    return false;
  }
  return true;
}

// Prints 32 rows of 32 bytes, 1024 in all, so the image must hold at least that many.
bool image(sim::SimGauge& g, const Args&, std::ostream& out, std::string&) {
  const auto& img = g.flash().image();
  for (int r = 0; r < 32; ++r)
    out << "ROW " << r << ": " << hexBytes(img.data() + 32 * r, 32) << "\n";
  return true;
}

bool status(sim::SimGauge& g, const Args&, std::ostream& out, std::string&) {
  char word[8];
  std::snprintf(word, sizeof word, "%04X", g.controlStatus());
  const char* mode = g.mode() == sim::Mode::Rom           ? "rom"
                     : g.mode() == sim::Mode::Calibration ? "cal"
                                                          : "normal";
  out << "STATUS word=" << word << " mode=" << mode << "\n";
  return true;
}

bool log(sim::SimGauge& g, const Args&, std::ostream& out, std::string&) {
  for (const auto& logged : g.takeLog()) {
    host::Transfer t{logged.address, logged.command, logged.write, logged.bytes, logged.status};
    // The bytes are masked before any text is made from them, so a transfer that carries the full
    // access key does not show it in the output. The test uses the key and register in the gauge's
    // present configuration.
    if (carriesKey(t, g.config().fullAccessKey, g.config().macRegister)) maskBytes(t);
    char head[64];
    std::snprintf(head, sizeof head, "LOG t=%lld addr=%02X cmd=%02X %s status=%d",
                  static_cast<long long>(logged.timeMs), t.address, t.command,
                  t.write ? "write" : "read", t.status);
    out << head << " data=" << busDataText(t) << "\n";
  }
  return true;
}

// "sim meter": each NAME=VALUE word sets one of the bench meter's settings.
constexpr const char* kFollow = "follow";
constexpr double kMaxMeterGain = 100, kMaxMeterOffset = 1000;

struct MeterField {
  const char* name;
  script::ArgRule rule;
  void (*set)(sim::MeterSettings& s, const std::string& word, double value);
};

// Builds "follow|..." from the simulator's own list of modes, so a mode added there is accepted
// and shown in the usage without a change here. The string is static because the mode rule keeps a
// bare pointer to its text.
const std::string& meterModeChoices() {
  static const std::string choices = [] {
    std::string c = kFollow;
    for (const sim::MeterMode& m : sim::meterModes()) c += std::string("|") + m.name;
    return c;
  }();
  return choices;
}

// One row gives a setting's name, its limits and how it is stored, and both the check and the
// handler use it. A new setting needs a row here and an entry in meterUsage, which is written by
// hand. The table's size is also the most words that "sim meter" takes.
const std::vector<MeterField>& meterFields() {
  static const std::vector<MeterField> fields{
      {.name = "gain",
       .rule = real(1 / kMaxMeterGain, kMaxMeterGain),
       .set = [](sim::MeterSettings& s, const std::string&, double v) { s.gain = v; }},
      {.name = "offset",
       .rule = real(-kMaxMeterOffset, kMaxMeterOffset),
       .set = [](sim::MeterSettings& s, const std::string&, double v) { s.offset = v; }},
      {.name = "noise",
       .rule = real(0, 1),
       .set = [](sim::MeterSettings& s, const std::string&, double v) { s.noise = v; }},
      {.name = "mode",
       .rule = oneOf(meterModeChoices().c_str()),
       .set = [](sim::MeterSettings& s, const std::string& w,
                 double) { s.stuck = w == kFollow ? "" : w; }},
      {.name = "silent",
       .rule = integer(0, 1),
       .set = [](sim::MeterSettings& s, const std::string&, double v) { s.silent = v != 0; }},
      {.name = "seed",
       .rule = integer(0, UINT32_MAX),
       .set = [](sim::MeterSettings& s, const std::string&,
                 double v) { s.seed = static_cast<uint32_t>(v); }},
  };
  return fields;
}

const std::string& meterUsage() {
  static const std::string usage =
      "[gain=0.01..100] [offset=-1000..1000] [noise=0..1] [mode=" + meterModeChoices() +
      "] [silent=0|1] [seed=0..4294967295]";
  return usage;
}

// The field a NAME=VALUE word names and its value's text; null when it names none.
const MeterField* meterFieldOf(const std::string& word, std::string& value) {
  const size_t eq = word.find('=');
  for (const MeterField& f : meterFields()) {
    if (word.compare(0, eq, f.name) != 0) continue;
    value = word.substr(eq + 1);
    return &f;
  }
  return nullptr;
}

// The general rule for these words asks only for NAME=VALUE. This adds the known names and their
// limits, so "gain=200" passes the general rule and is refused here.
bool meterFits(const Args& a, std::string& failure) {
  for (const std::string& w : a.words) {
    std::string value;
    const MeterField* f = meterFieldOf(w, value);
    if (!f || !script::readWord(f->rule, value)) {
      failure = "usage: " + script::usageOf("sim meter", meterUsage()) + " (" + script::quoted(w) +
                " does not fit)";
      return false;
    }
  }
  return true;
}

// Without words it prints the settings and changes nothing. With words it edits a copy and hands
// that over once at the end, so settings that are not named stay as they are.
bool meter(sim::SimGauge& g, const Args& a, std::ostream& out, std::string&) {
  sim::MeterSettings s = g.meter().settings();
  if (a.words.empty()) {
    char line[160];
    std::snprintf(line, sizeof line, "METER gain=%g offset=%g noise=%g mode=%s silent=%d seed=%u",
                  s.gain, s.offset, s.noise, s.stuck.empty() ? kFollow : s.stuck.c_str(),
                  s.silent ? 1 : 0, s.seed);
    out << line << "\n";
    return true;
  }
  for (const std::string& w : a.words) {
    std::string value;
    const MeterField* f = meterFieldOf(w, value);
    // Neither the field nor the number is tested before use: each word must already have passed
    // meterFits, which makes the same two lookups.
    f->set(s, value, *script::readWord(f->rule, value));
  }
  g.meter().setSettings(s);
  return true;
}

// The command a "sim" line names and its words read; null with the reason.
const SimCommand* readSimLine(const std::string& line, Args& args, std::string& failure) {
  std::vector<std::string> w;
  if (!splitWords(line, w)) {
    failure = "a quote is not closed";
    return nullptr;
  }
  // A blank line gets one empty word, so the parser has a first word to look up.
  if (w.empty()) w.push_back("");
  return script::parse(std::span<const SimCommand>(simCommands()), w, args, failure);
}

}  // namespace

// The table is built on first use and then stays, so the pointers to its rows that readSimLine
// returns remain valid. Rows with a further function at the end need a check that the word rules
// cannot express. The fault row can set its maxRest to SIZE_MAX because it has no fixed words to
// add to it.
const std::vector<SimCommand>& simCommands() {
  static const std::vector<SimCommand> table{
      {"sim truth",
       "[voltage=0..65535] [temp=-273..1000] [current=-32768..32767]",
       {.options = {{"voltage", real(0, 65535)},
                    {"temp", real(-273.15, 1000)},
                    {"current", real(-32768, 32767)}}},
       truth},
      {"sim error",
       "[voltage_gain=0.01..100] [temp_offset=-1000..1000] [cc_gain=0.01..100] "
       "[cc_offset=-32768..32767] [board_offset=-32768..32767]",
       {.options = {{"voltage_gain", real(0.01, 100)},
                    {"temp_offset", real(-1000, 1000)},
                    {"cc_gain", real(0.01, 100)},
                    {"cc_offset", real(-32768, 32767)},
                    {"board_offset", real(-32768, 32767)}}},
       errors},
      {"sim key", "HEX HEX", {.fixed = {hex(0xFFFF), hex(0xFFFF)}}, key},
      {"sim cca", "SECONDS (0 to 86400)", {.fixed = {real(0, kDaySeconds)}}, cca},
      {"sim fault", "FAULT...", {.rest = text(), .maxRest = SIZE_MAX}, fault, faultFits},
      {"sim df", "SUBCLASS (0 to 255)", {.fixed = {integer(0, 255)}}, dataFlash},
      {"sim poke",
       "SUBCLASS OFFSET HEX... (0 to 255, 0 to 1023)",
       {.fixed = {integer(0, 255), integer(0, 1023)},
        .rest = hex(0xFF),
        .minRest = 1,
        .maxRest = 1024},
       poke},
      {"sim meter",
       meterUsage(),
       {.rest = pair(), .maxRest = meterFields().size()},
       meter,
       meterFits},
      {"sim image", "", {}, image},
      {"sim status", "", {}, status},
      {"sim log", "", {}, log},
  };
  return table;
}

// Reads the line exactly as running it would, but needs no session. It cannot foresee failures
// that depend on the gauge, such as a subclass it does not have.
bool checkSimLine(const std::string& line, std::string& failure) {
  Args args;
  return readSimLine(line, args, failure);
}

// The line is read before the simulator is asked for, so a mistyped command is reported as such
// even on a real device. Exceptions from a handler end here as a failure text and do not reach the
// caller.
bool runSimLine(const std::string& line, HostSession& session, std::ostream& out,
                std::string& failure) {
  try {
    Args args;
    const SimCommand* c = readSimLine(line, args, failure);
    if (!c) return false;
    if (!session.simulator()) {
      failure = "the device is not the simulator";
      return false;
    }
    return c->run(*session.simulator(), args, out, failure);
  } catch (const std::exception& e) {
    failure = std::string("error: ") + e.what();
  } catch (...) {
    failure = "unexpected error";
  }
  return false;
}

// Stops at the first word that fails, and what the earlier ones did to the gauge stays done. Each
// word is a command without its "sim", and the failure names the word: the word "status" runs as
// "sim status".
bool applySimWords(const std::vector<std::string>& words, HostSession& session, std::ostream& out,
                   std::string& failure) {
  for (const auto& w : words) {
    if (!runSimLine("sim " + w, session, out, failure)) {
      failure = "--sim \"" + w + "\": " + failure;
      return false;
    }
  }
  return true;
}

// Changes nothing, so a caller can check the whole list before applySimWords starts to act on it.
bool checkSimWords(const std::vector<std::string>& words, std::string& failure) {
  for (const auto& w : words) {
    if (!checkSimLine("sim " + w, failure)) {
      failure = "--sim \"" + w + "\": " + failure;
      return false;
    }
  }
  return true;
}

const std::string& simChoiceUsage() {
  static const std::string usage = "[style=" + gauge::calStyleUsage() +
                                   "] [devtype=HEX] [fw=HEX] [sealed=0|1] [flash-ms=0.." +
                                   std::to_string(kMaxFlashWriteMs) + "]";
  return usage;
}

// The integer rule covers the range from the first code to the last, but the codes may have gaps.
// No style given is also fine, since the option may be left out.
script::Fits simChoiceFits() {
  // A style between the first and the last that the table has no row for.
  return [](const Args& a, std::string&) {
    const auto style = a.option("style");
    return !style || gauge::findCalStyle(static_cast<int>(*style)) != nullptr;
  };
}

// The range is taken from the ends of the style table, which must therefore not be empty and must
// have its lowest code first and its highest last. The rules are built once, on the first call.
const script::ArgSpec& simChoiceRules() {
  const auto styles = gauge::calStyles();
  static const script::ArgSpec rules{
      .options = {{"style", integer(styles.front().code, styles.back().code)},
                  {"devtype", hex(0xFFFF)},
                  {"fw", hex(0xFFFF)},
                  {"sealed", integer(0, 1)},
                  {"flash-ms", integer(0, kMaxFlashWriteMs)}}};
  return rules;
}

// An option that was not given leaves the default of SimChoice in place. The casts rely on the
// limits in simChoiceRules, such as 0xFFFF for the two 16-bit fields.
SimChoice simChoiceOf(const Args& a) {
  SimChoice sim;
  if (auto v = a.option("style")) sim.style = static_cast<int>(*v);
  if (auto v = a.option("devtype")) sim.deviceType = static_cast<uint16_t>(*v);
  if (auto v = a.option("fw")) sim.firmware = static_cast<uint16_t>(*v);
  if (auto v = a.option("sealed")) sim.sealed = *v != 0;
  if (auto v = a.option("flash-ms")) sim.flashWriteMs = static_cast<int32_t>(*v);
  return sim;
}

// Puts "device sim" in front, so the options are read as if they stood in that script command and
// follow the same rules. On failure choice is left untouched.
bool readSimChoice(const std::vector<std::string>& words, SimChoice& choice, std::string& failure) {
  std::vector<std::string> w{"device", "sim"};
  w.insert(w.end(), words.begin(), words.end());
  Args args;
  if (!script::readFor("device sim", simChoiceUsage(), simChoiceRules(), simChoiceFits(), w, args,
                       failure))
    return false;
  choice = simChoiceOf(args);
  return true;
}

}  // namespace kv::app
