#include "sim/sim_meter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

namespace kv::sim {
namespace {

// What a meter reports for an open input in a function that measures into it: overload.
constexpr double kOverload = 9.9e37;
// Errors a meter keeps for SYST:ERR? before it drops the newest.
constexpr size_t kErrorQueue = 20;
constexpr const char* kNoError = "+0,\"No error\"";
constexpr const char* kUndefinedHeader = "-113,\"Undefined header\"";
constexpr const char* kDefaultMode = "dc-volts";

double open(const Truth&) { return kOverload; }
double none(const Truth&) { return 0; }

// A mode's row: how the meter answers CONF? in it (the function, its range and resolution,
// which the driver takes for the reading's digits) and what the pack shows it.
struct ModeRow {
  MeterMode mode;
  const char* configuration;
  double (*value)(const Truth&);
};

const std::vector<ModeRow>& modeRows() {
  static const std::vector<ModeRow> rows = {
      {.mode = {"dc-volts", "VOLT:DC", "V"},
       .configuration = "VOLT +1.000000E+02,+1.000000E-06",
       .value = [](const Truth& t) { return t.voltageMv / 1000; }},
      // The pack is a DC source: nothing alternates on it.
      {.mode = {"ac-volts", "VOLT:AC", "V"},
       .configuration = "VOLT:AC +1.000000E+02,+1.000000E-06",
       .value = none},
      {.mode = {"dc-amps", "CURR:DC", "A"},
       .configuration = "CURR +1.000000E+01,+1.000000E-06",
       .value = [](const Truth& t) { return t.currentMa / 1000; }},
      {.mode = {"ac-amps", "CURR:AC", "A"},
       .configuration = "CURR:AC +1.000000E+01,+1.000000E-06",
       .value = none},
      {.mode = {"ohms", "RES", "ohm"},
       .configuration = "RES +1.000000E+06,+1.000000E-03",
       .value = open},
      {.mode = {"continuity", "CONT", "ohm"},
       .configuration = "CONT +1.000000E+03,+1.000000E-02",
       .value = open},
      {.mode = {"capacitance", "CAP", "F"},
       .configuration = "CAP +1.000000E-05,+1.000000E-09",
       .value = open},
      {.mode = {"diode", "DIOD", "V"},
       .configuration = "DIOD +1.000000E+01,+1.000000E-04",
       .value = open},
      {.mode = {"temperature", "TEMP", "degC"},
       .configuration = "TEMP FRTD,85,+1.000000E-03",
       .value = [](const Truth& t) { return t.temperatureC; }},
      {.mode = {"frequency", "FREQ", "Hz"},
       .configuration = "FREQ +1.000000E+03,+1.000000E-03",
       .value = none},
  };
  return rows;
}

const ModeRow& rowOf(const MeterMode& m) {
  const auto& rows = modeRows();
  return *std::find_if(rows.begin(), rows.end(),
                       [&](const ModeRow& r) { return std::string_view(r.mode.name) == m.name; });
}

// SCPI keywords are taken in their long form or their short one, in any case.
struct Keyword {
  const char* shortForm;
  const char* longForm;
};
constexpr Keyword kKeywords[] = {
    {"CONF", "CONFIGURE"},   {"MEAS", "MEASURE"},    {"VOLT", "VOLTAGE"},    {"CURR", "CURRENT"},
    {"RES", "RESISTANCE"},   {"CONT", "CONTINUITY"}, {"CAP", "CAPACITANCE"}, {"DIOD", "DIODE"},
    {"TEMP", "TEMPERATURE"}, {"FREQ", "FREQUENCY"},  {"SYST", "SYSTEM"},     {"ERR", "ERROR"},
    {"FETC", "FETCH"},       {"ABOR", "ABORT"},      {"INIT", "INITIATE"},
};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string shortNode(const std::string& node) {
  for (const Keyword& k : kKeywords)
    if (node == k.longForm) return k.shortForm;
  return node;
}

// "configure:voltage:dc" -> "CONF:VOLT:DC"; the query mark stays at the end.
std::string shortHeader(std::string header) {
  const bool query = !header.empty() && header.back() == '?';
  if (query) header.pop_back();
  if (!header.empty() && header.front() == ':') header.erase(0, 1);
  std::string out;
  size_t from = 0;
  for (;;) {
    const size_t colon = header.find(':', from);
    if (!out.empty()) out += ':';
    out += shortNode(header.substr(from, colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  return query ? out + "?" : out;
}

// The function a CONF: or MEAS: names; VOLT and CURR alone are DC, as on any meter.
const MeterMode* modeOfFunction(std::string function) {
  if (function == "VOLT" || function == "CURR") function += ":DC";
  for (const ModeRow& r : modeRows())
    if (function == r.mode.function) return &r.mode;
  return nullptr;
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = line.find(separator, from);
    parts.push_back(line.substr(from, at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

}  // namespace

const std::vector<MeterMode>& meterModes() {
  static const std::vector<MeterMode> modes = [] {
    std::vector<MeterMode> m;
    for (const ModeRow& r : modeRows()) m.push_back(r.mode);
    return m;
  }();
  return modes;
}

const MeterMode* meterModeNamed(const std::string& name) {
  for (const ModeRow& r : modeRows())
    if (name == r.mode.name) return &r.mode;
  return nullptr;
}

SimMeter::SimMeter() : mode_(meterModeNamed(kDefaultMode)), rng_(settings_.seed) {}

void SimMeter::setTruth(const Truth& t) {
  std::lock_guard lock(mutex_);
  truth_ = t;
}

Truth SimMeter::truth() const {
  std::lock_guard lock(mutex_);
  return truth_;
}

void SimMeter::setSettings(const MeterSettings& s) {
  std::lock_guard lock(mutex_);
  settings_ = s;
  rng_.seed(s.seed);
  if (const MeterMode* m = meterModeNamed(s.stuck)) mode_ = m;
}

MeterSettings SimMeter::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

std::string SimMeter::mode() const {
  std::lock_guard lock(mutex_);
  return mode_->name;
}

std::optional<std::string> SimMeter::answer(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (settings_.silent) return std::nullopt;
  // Several commands on a line, as SCPI allows; their answers are joined the same way.
  std::optional<std::string> out;
  for (const std::string& part : split(line, ';')) {
    const std::string command = trim(part);
    if (command.empty()) continue;
    const size_t space = command.find_first_of(" \t");
    // Parameters (a range, a resolution) change nothing in a simulated reading.
    const std::string header = shortHeader(upper(command.substr(0, space)));
    if (auto reply = answerOne(header)) out = out ? *out + ";" + *reply : *reply;
  }
  return out;
}

const std::vector<SimMeter::Command>& SimMeter::commands() {
  static const std::vector<Command> table{
      {.head = "*IDN?", .tail = nullptr, .run = &SimMeter::identity},
      {.head = "*OPC?", .tail = nullptr, .run = &SimMeter::complete},
      {.head = "*CLS", .tail = nullptr, .run = &SimMeter::clearStatus},
      {.head = "*RST", .tail = nullptr, .run = &SimMeter::reset},
      {.head = "SYST:ERR?", .tail = nullptr, .run = &SimMeter::nextError},
      {.head = "CONF?", .tail = nullptr, .run = &SimMeter::configurationQuery},
      {.head = "READ?", .tail = nullptr, .run = &SimMeter::readingQuery},
      {.head = "FETC?", .tail = nullptr, .run = &SimMeter::readingQuery},
      {.head = "MEAS?", .tail = nullptr, .run = &SimMeter::readingQuery},
      // The driver starts and ends its acquisition with these; the meter measures all along.
      {.head = "MEAS", .tail = nullptr, .run = &SimMeter::nothing},
      {.head = "INIT", .tail = nullptr, .run = &SimMeter::nothing},
      {.head = "ABOR", .tail = nullptr, .run = &SimMeter::nothing},
      {.head = "CONF:", .tail = "", .run = &SimMeter::configure},
      {.head = "MEAS:", .tail = "?", .run = &SimMeter::measure},
  };
  return table;
}

SimMeter::Reply SimMeter::answerOne(const std::string& header) {
  for (const Command& c : commands()) {
    if (!c.tail) {
      if (header == c.head) return (this->*c.run)("");
      continue;
    }
    const size_t head = std::strlen(c.head), tail = std::strlen(c.tail);
    if (header.size() > head + tail && header.starts_with(c.head) && header.ends_with(c.tail))
      return (this->*c.run)(header.substr(head, header.size() - head - tail));
  }
  error(kUndefinedHeader);
  return std::nullopt;
}

SimMeter::Reply SimMeter::identity(const std::string&) { return kMeterIdentity; }

SimMeter::Reply SimMeter::complete(const std::string&) { return "1"; }

SimMeter::Reply SimMeter::clearStatus(const std::string&) {
  errors_.clear();
  return std::nullopt;
}

SimMeter::Reply SimMeter::reset(const std::string&) {
  errors_.clear();
  select(*meterModeNamed(kDefaultMode));
  return std::nullopt;
}

SimMeter::Reply SimMeter::nextError(const std::string&) {
  if (errors_.empty()) return kNoError;
  std::string e = errors_.front();
  errors_.pop_front();
  return e;
}

SimMeter::Reply SimMeter::configurationQuery(const std::string&) { return configuration(); }

SimMeter::Reply SimMeter::readingQuery(const std::string&) { return reading(); }

SimMeter::Reply SimMeter::nothing(const std::string&) { return std::nullopt; }

SimMeter::Reply SimMeter::configure(const std::string& function) {
  const MeterMode* m = modeOfFunction(function);
  if (!m) {
    error(kUndefinedHeader);
    return std::nullopt;
  }
  select(*m);
  return std::nullopt;
}

SimMeter::Reply SimMeter::measure(const std::string& function) {
  const MeterMode* m = modeOfFunction(function);
  if (!m) {
    error(kUndefinedHeader);
    return std::nullopt;
  }
  select(*m);
  return reading();
}

void SimMeter::select(const MeterMode& m) {
  if (settings_.stuck.empty()) mode_ = &m;
}

std::string SimMeter::reading() {
  // Drawn for every reading, so that a seed gives the same sequence whatever the mode.
  const double u = std::uniform_real_distribution<double>(-1, 1)(rng_);
  double value = rowOf(*mode_).value(truth_);
  if (value != kOverload)
    value = (value * settings_.gain + settings_.offset) * (1 + settings_.noise * u);
  char text[32];
  std::snprintf(text, sizeof text, "%+.8E", value);
  return text;
}

std::string SimMeter::configuration() const {
  return std::string("\"") + rowOf(*mode_).configuration + "\"";
}

void SimMeter::error(const std::string& text) {
  if (errors_.size() < kErrorQueue) errors_.push_back(text);
}

}  // namespace kv::sim
