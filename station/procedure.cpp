/*
 * Runs one pack through a product's procedure: it works the plug-ins' controls as a user would,
 * judges the steps by the records they leave and the gauge's readings after them, and hands the
 * run with its verdict to the station's records. A ProcedureRun carries one run, and its checks
 * and steps return a Stop to end it or nothing to go on. The calibration plug-in has to be loaded
 * before any reading, since readings and waiting both go through it. However the run ends, an
 * applied load is switched off and changed plug-in settings are put back. The rest turns verdicts
 * into words and exit codes and parses the --reference text.
 */
#include "station/procedure.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "gauge/cal_style.h"
#include "platform/ini/profile.h"
#include "platform/ui/controls.h"
#include "platform/ui/flex_grid.h"
#include "station/procedure_verify.h"
#include "station/run_result.h"

extern char** environ;

namespace kv::app {
namespace {

// The calibration plug-in reads the gauge on a two-second scan: two scans and a little make
// sure the boxes show what the gauge reads now, not before the load changed.
constexpr int64_t kSettleMs = 4500;
// A meter's reading fills its box rounded to the box's step; a little over half of it allows
// for the decimal text.
constexpr double kHalfStep = 0.5001;
// The chemistry plug-in's settings a run needs, held for the run alone.
constexpr const char* kChemSection = "Misc Globals";
constexpr const char* kFastKey = "FastProgramming";
constexpr const char* kAdvancedKey = "AdvancedTasks";  // the image panels

// How each calibration step is driven and recorded.
struct CalStep {
  StepKind kind;
  const char* button;
  const char* operation;
};
constexpr CalStep kCalSteps[] = {
    {.kind = StepKind::CcOffset, .button = "btnCalCCCounter", .operation = "cal-cc-offset"},
    {.kind = StepKind::BoardOffset, .button = "btnBoardOffset", .operation = "cal-board-offset"},
    {.kind = StepKind::VoltTemp, .button = "btnCalibrate", .operation = "cal-volt-temp"},
    {.kind = StepKind::PackCurrent, .button = "btnPackCurrent", .operation = "cal-pack-current"},
};
// Null for the chemistry, verify and image steps, which have methods of their own.
const CalStep* calStep(StepKind kind) {
  for (const CalStep& s : kCalSteps)
    if (s.kind == kind) return &s;
  return nullptr;
}

// A reference, where the product takes it from and what it is called.
struct ReferenceKey {
  const char* quantity;  // "voltage"
  const char* unit;
  // This and the next field are pointers to members, so one table row finds both where a Product
  // takes the reference from and where References keeps it.
  ReferenceSource Product::*source;
  std::optional<double> References::*value;
  const char* option;  // as --reference names it
  host::Quantity meter;
  const char* meterButton;  // the calibration plug-in's "Read meter" beside the Actual box
  const char* box;          // the Actual box
  double boxStep;           // the box's resolution: what the meter's reading is rounded to
};
// The order here is the order in which references are asked for, read and listed in the run's
// record. parseReferences looks its option names up here too.
const ReferenceKey kReferences[] = {
    {.quantity = "voltage",
     .unit = "mV",
     .source = &Product::voltage,
     .value = &References::voltageMv,
     .option = "voltage",
     .meter = host::Quantity::Voltage,
     .meterButton = "cmdMeterVoltage",
     .box = "txtVoltage(0)",
     .boxStep = 1},
    {.quantity = "temperature",
     .unit = "degC",
     .source = &Product::temperature,
     .value = &References::temperatureC,
     .option = "temperature",
     .meter = host::Quantity::Temperature,
     .meterButton = "cmdMeterTemp",
     .box = "txtActualTemp(0)",
     .boxStep = 0.1},
    {.quantity = "current",
     .unit = "mA",
     .source = &Product::current,
     .value = &References::currentMa,
     .option = "current",
     .meter = host::Quantity::Current,
     .meterButton = "cmdMeterCurrent",
     .box = "txtActualCurrent",
     .boxStep = 1},
};

// What a record calls each source.
const char* sourceName(ReferenceSource s) {
  switch (s) {
    case ReferenceSource::Option:
      return "option";
    case ReferenceSource::Ask:
      return "typed";
    case ReferenceSource::Meter:
      return "meter";
  }
  return "option";
}

// The whole text between the blanks has to be a finite number: " +12.5 " gives 12.5, while "12
// mV", "nan" and an empty box give nothing. The plus sign is skipped by hand because from_chars
// does not accept one.
std::optional<double> numberIn(const std::string& text) {
  const auto b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
  if (b == std::string::npos) return std::nullopt;
  double v = 0;
  const char* first = text.data() + b;
  const char* last = text.data() + e + 1;
  if (*first == '+') ++first;
  auto [p, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || p != last || !std::isfinite(v)) return std::nullopt;
  return v;
}

// For example 3.9604 becomes 3.96, and 15960 stays 15960. The same text is typed into the Actual
// boxes, so a change of format here changes what the gauge is calibrated against.
std::string shown(double v) {
  char buf[32];
  // Four significant digits, but a pack's 15960 mV is never shown as 1.596e+04.
  std::snprintf(buf, sizeof buf, std::fabs(v) >= 1e4 && std::fabs(v) < 1e9 ? "%.0f" : "%.4g", v);
  return buf;
}

// A negative number brings its own sign, and zero gets none.
std::string signedShown(double v) { return (v > 0 ? "+" : "") + shown(v); }

bool sameName(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has. The
  // casts are needed since tolower is undefined for a negative char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Ends a run, with the verdict and the reason it will carry. Methods that return an optional Stop
// mean "go on" when it is empty.
struct Stop {
  Verdict verdict;
  std::string reason;
};

// One object serves one run: it gathers its results in out_, which run() moves away at the end.
// The session, product, request and host are held by reference and must outlive it.
class ProcedureRun {
 public:
  ProcedureRun(HostSession& s, const Product& p, const PackRunRequest& r, ProcedureHost& h)
      : session_(s), product_(p), request_(r), host_(h) {}

  PackRunOutcome run();

 private:
  std::optional<Stop> refuseBeforeWriting();
  std::optional<Stop> countAttempt(bool& refused);
  std::optional<Stop> gatherReferences();
  std::optional<Stop> loadPlugins();
  // The references the product reads from a meter at this point: the voltage and temperature
  // before the checks, the current once the load is on.
  std::optional<Stop> readMeters(bool current);
  std::optional<Stop> readMeter(const ReferenceKey& r);
  bool fromMeter(const ReferenceKey& r) const {
    return product_.*r.source == ReferenceSource::Meter;
  }
  void keepReference(const ReferenceKey& r, double value, ReferenceSource source,
                     const host::MeterReading* reading = nullptr);
  std::optional<Stop> checkReferences();
  std::optional<Stop> runStep(StepKind kind);
  std::optional<Stop> runCalStep(const CalStep& step);
  std::optional<Stop> runChemistry();
  std::optional<Stop> runVerify();
  std::optional<Stop> runImage();
  // The dialogs of the first plug-in that has a container, or null when they are not of the
  // scripted kind. With no plug-in loaded yet, asking loads the calibration one.
  ui::ScriptedDialogs* scriptedDialogs() {
    for (auto& p : session_.plugins())
      if (p->container) return dynamic_cast<ui::ScriptedDialogs*>(&p->container->dialogs());
    return probeDialogs();
  }
  ui::ScriptedDialogs* probeDialogs();
  std::optional<Stop> judgeRecords(std::size_t from, const char* title);
  std::optional<Stop> checkConstants(std::size_t from);
  std::optional<Stop> checkUnmetRanges();
  std::optional<Stop> switchLoad(bool on);
  std::optional<Stop> residuals(StepKind kind);

  std::optional<double> reading(const char* box);
  bool setEntry(const char* box, double value);
  bool click(host::PluginControl* pc, const std::string& path);
  // Needs calPlugin_, as clock() does, so it cannot be called before loadPlugins() has set it.
  void settle() { clock().runFor(kSettleMs); }
  Clock& clock() { return calPlugin_->container->clock(); }
  const gauge::CalStyle& gaugeStyle() {
    return gauge::calStyle(
        ini::readInt("SoftwareCalibration", "CalStyle", -1, session_.targetIniPath()));
  }

  // A measurement against [low, high]; false when it is outside.
  bool measure(const std::string& name, double value, const std::string& unit,
               std::optional<double> low, std::optional<double> high);
  std::optional<Stop> deviation(const std::string& name, double reference, double reading,
                                const std::string& unit, const std::optional<Tolerance>& limit,
                                const char* against);
  void setState(std::size_t i, StepState state, std::string note = {});
  void finish(const std::optional<Stop>& stop);

  HostSession& session_;
  const Product& product_;
  const PackRunRequest& request_;
  ProcedureHost& host_;
  PackRunOutcome out_;
  // Filled by keepReference(). A current that comes from a meter is still empty when the load is
  // switched on, and switchLoad() allows for that.
  References refs_;
  HostSession::Plugin* calPlugin_ = nullptr;
  HostSession::Plugin* chemPlugin_ = nullptr;
  // The session's list of records may already hold earlier work; this run's records start at this
  // index.
  std::size_t madeAtStart_ = 0;
  // Just the settings that were really changed, each with the value to put back.
  std::vector<std::pair<const char*, std::string>> settingsBefore_;
  // Also true when turning the load on was tried and its outcome is uncertain, so that the end of
  // the run turns it off.
  bool loadOn_ = false;
  // What the simulated load draws when the current is read from a meter: the simulated pack's
  // current as the run found it.
  double simulatedLoadMa_ = 0;
  // Names as the product spells them. One may appear several times, when more than one step lists
  // the constant.
  std::vector<std::string> rangesMet_;
};

PackRunOutcome ProcedureRun::run() {
  out_.run.product = product_.name;
  out_.run.partNumber = product_.partNumber;
  out_.run.productSha256 = product_.sha256;
  out_.run.rework = request_.rework;
  out_.run.started = utcTimestamp();
  for (StepKind k : product_.steps)
    out_.steps.push_back({.kind = k, .state = StepState::Pending, .note = {}});
  // An empty name in the request leaves the one the station already holds. The run then takes both
  // names back from the records, so the two agree.
  if (!request_.pack.empty()) session_.records().setPack(request_.pack);
  if (!request_.operatorName.empty()) session_.records().setOperator(request_.operatorName);
  out_.run.pack = session_.records().pack();
  out_.run.operatorName = session_.records().operatorName();
  // Taken before the first step, so that finish() and runVerify() see no record of an earlier run.
  madeAtStart_ = session_.records().made().size();

  // Every run counts as an attempt, a gauge of another type too; a pack that passed already
  // is not run at all.
  bool refused = false;
  std::optional<Stop> stop = countAttempt(refused);
  if (!stop) stop = refuseBeforeWriting();
  if (!stop) stop = gatherReferences();
  if (!stop) stop = loadPlugins();
  // Comes before checkReferences(), which uses the voltage and temperature references without
  // testing that they are there. The current waits until the load is on.
  if (!stop) stop = readMeters(false);
  if (!stop) stop = checkReferences();
  // The first step that stops ends the loop; the steps after it stay pending until finish() marks
  // them as not run.
  for (std::size_t i = 0; !stop && i < product_.steps.size(); ++i) {
    setState(i, StepState::Running);
    stop = runStep(product_.steps[i]);
    setState(i, stop ? StepState::Failed : StepState::Passed, stop ? stop->reason : "");
  }
  // Asked only after every step has passed: a run cut short may not have reached the step that
  // lists the constant.
  if (!stop) stop = checkUnmetRanges();
  // A run that stopped under load leaves none behind.
  if (loadOn_) switchLoad(false);
  // Reached on every path, so a failed run puts the chemistry plug-in's settings back as well.
  for (const auto& [key, was] : settingsBefore_)
    ini::writeString(kChemSection, key, was, session_.pluginFolder() + "/kvCHEM.ini");
  // Has to precede addPackRun(), since the stored run needs its verdict, its reason and the list
  // of its operations.
  finish(stop);
  // A pack refused a second run was not run: it leaves no record and counts no attempt.
  if (!refused) {
    StationRecords& records = session_.records();
    out_.placement = records.addPackRun(out_.run, out_.storeError);
    // The outcome then carries the run as the station recorded it.
    if (!records.madeRuns().empty()) out_.run = records.madeRuns().back().run;
  }
  // A member is not moved by a plain return, so the move is spelled out; out_ is not to be used
  // after it.
  return std::move(out_);
}

void ProcedureRun::finish(const std::optional<Stop>& stop) {
  out_.verdict = stop ? stop->verdict : Verdict::Pass;
  out_.reason = stop ? stop->reason : "";
  // Steps that passed or failed keep their state. The host hears of each one that was never
  // reached, so its display does not go on showing it as pending.
  for (auto& s : out_.steps)
    if (s.state == StepState::Pending) {
      s.state = StepState::NotRun;
      host_.stepChanged(s);
    }
  out_.run.verdict = verdictName(out_.verdict);
  out_.run.reason = out_.reason;
  const auto& made = session_.records().made();
  // Ties the run to the operation records made since it began, by their uuid.
  for (std::size_t i = madeAtStart_; i < made.size(); ++i)
    out_.run.operations.push_back(made[i].record.uuid);
}

void ProcedureRun::setState(std::size_t i, StepState state, std::string note) {
  out_.steps[i].state = state;
  out_.steps[i].note = std::move(note);
  host_.stepChanged(out_.steps[i]);
}

// A missing or silent device is the station's fault, but a gauge of the wrong type fails the pack.
// The order matters: the type can be compared only once the device has said what it is.
std::optional<Stop> ProcedureRun::refuseBeforeWriting() {
  if (!session_.device()) return Stop{Verdict::TesterFault, "no gauge: no device is open"};
  const Identity& id = session_.identity();
  if (id.deviceKey.empty()) {
    return Stop{Verdict::TesterFault, "no gauge: the device did not say what it is"};
  }
  if (id.deviceKey != product_.device) {
    return Stop{Verdict::Fail, "the gauge is " + id.deviceKey + ", the product " + product_.name +
                                   " expects " + product_.device};
  }
  const auto cannot = [&](StepKind k) {
    return Stop{Verdict::TesterFault,
                std::string("this station cannot run the ") + stepInfo(k).key + " step yet"};
  };
  // The image step answers the chemistry plug-in's file chooser and question itself.
  if (product_.has(StepKind::Image) && !scriptedDialogs()) return cannot(StepKind::Image);
  return std::nullopt;
}

// Counts earlier runs of the same pack and product, whatever their verdict: after two of them this
// one is attempt 3. An earlier pass without a rework reason sets refused, which keeps run() from
// storing anything.
std::optional<Stop> ProcedureRun::countAttempt(bool& refused) {
  std::string error;
  records::PackRunFilter f;
  f.pack = out_.run.pack;
  f.product = product_.name;
  auto runs = session_.records().packRuns(f, error);
  if (!runs) return Stop{Verdict::TesterFault, "the pack's earlier runs cannot be read: " + error};
  out_.run.attempt = static_cast<int32_t>(runs->size()) + 1;
  auto passed = std::find_if(runs->begin(), runs->end(),
                             [](const records::PackRun& r) { return r.verdict == "pass"; });
  // A rework reason lets a passed pack run again, and that run is counted and stored like any
  // other.
  if (passed != runs->end() && request_.rework.empty()) {
    refused = true;
    return Stop{Verdict::TesterFault, out_.run.pack + " passed " + product_.name +
                                          " already (attempt " + std::to_string(passed->attempt) +
                                          " on station " + passed->station +
                                          "); --rework says why it runs again"};
  }
  return std::nullopt;
}

// A reference that no step uses is neither asked for nor read. Voltage and temperature go
// together, as one step calibrates both.
bool needs(const Product& p, const ReferenceKey& r) {
  if (r.value == &References::currentMa) return p.has(StepKind::PackCurrent);
  return p.has(StepKind::VoltTemp);
}

std::optional<Stop> ProcedureRun::gatherReferences() {
  // A station that cannot read a meter the product needs is told before anything is written.
  for (const ReferenceKey& r : kReferences) {
    if (!needs(product_, r) || !fromMeter(r) || session_.meters().hasMeter(r.meter)) continue;
    return Stop{Verdict::TesterFault, std::string("the product reads the ") + r.quantity +
                                          " reference from a meter, and the station has none: "
                                          "[Instruments] " +
                                          host::quantityInfo(r.meter).key + " in kvValmo.ini"};
  }
  // Noted before any step changes the simulator's current. It becomes the load when the current
  // reference is not known yet.
  if (sim::SimGauge* g = session_.simulator()) simulatedLoadMa_ = g->truth().currentMa;
  // A second pass, after the meters were checked: nobody is asked to type a value for a run that a
  // missing meter would end anyway.
  for (const ReferenceKey& r : kReferences) {
    if (!needs(product_, r) || fromMeter(r)) continue;
    std::optional<double> value;
    std::string missing;
    if (product_.*r.source == ReferenceSource::Ask) {
      value = host_.askReference(r.quantity, r.unit);
      missing = std::string("the ") + r.quantity + " reference is to be typed in the station view";
    } else {
      value = request_.references.*r.value;
      missing = std::string("no ") + r.quantity + " reference was given (--reference " + r.option +
                "=" + r.unit + ")";
    }
    if (!value) return Stop{Verdict::TesterFault, missing};
    keepReference(r, *value, product_.*r.source);
  }
  return std::nullopt;
}

void ProcedureRun::keepReference(const ReferenceKey& r, double value, ReferenceSource source,
                                 const host::MeterReading* reading) {
  // The value goes to two places: refs_, which the checks and steps use, and the run's record. A
  // reading adds which instrument gave it and when.
  refs_.*r.value = value;
  records::Reference kept{
      .quantity = r.quantity, .value = value, .unit = r.unit, .source = sourceName(source)};
  if (reading) {
    kept.vendor = reading->instrument.vendor;
    kept.model = reading->instrument.model;
    kept.serial = reading->instrument.serial;
    kept.firmware = reading->instrument.firmware;
    kept.readAt = reading->readAt;
  }
  out_.run.references.push_back(std::move(kept));
}

std::optional<Stop> ProcedureRun::readMeters(bool current) {
  for (const ReferenceKey& r : kReferences) {
    // Leaves out the references that belong to the other moment: with current false the current is
    // skipped, with current true the voltage and temperature are.
    if (!needs(product_, r) || !fromMeter(r) || (r.value == &References::currentMa) != current)
      continue;
    if (auto s = readMeter(r)) return s;
  }
  return std::nullopt;
}

// As the user reads it: "Read meter" fills the Actual box, and the reading is the source's.
std::optional<Stop> ProcedureRun::readMeter(const ReferenceKey& r) {
  const auto fault = [&](const std::string& why) {
    return Stop{Verdict::TesterFault, std::string("the ") + r.quantity + " meter: " + why};
  };
  // The meter's own errors name the quantity and the meter already.
  const auto failed = [](const std::string& error) { return Stop{Verdict::TesterFault, error}; };
  // The click is what takes the reading. Its result, good or failed, is then picked up from
  // last(), so the meter is not read a second time.
  if (!click(calPlugin_->control.get(), r.meterButton)) {
    return fault(std::string("the calibration plug-in's ") + r.meterButton + " cannot be clicked");
  }
  const host::MeterResult* got = session_.meters().last(r.meter);
  if (!got) return fault("no reading");
  if (!got->ok) return failed(got->error);
  // A reading the box cannot take leaves it as it was: the step would calibrate against that.
  const auto shownValue = reading(r.box);
  // With a step of 1 mV, a reading of 15200.4 shows as 15200; the difference of 0.4 is within
  // 0.5001 and passes. For the temperature's step of 0.1 the allowance is 0.05001.
  if (!shownValue || std::fabs(*shownValue - got->reading.value) > r.boxStep * kHalfStep) {
    char value[32];
    std::snprintf(value, sizeof value, "%.7g", got->reading.value);
    return fault(std::string("its reading of ") + value + " " + r.unit + " is not in " + r.box);
  }
  // The reading is kept as the meter gave it, not as the box rounded it, so later deviations are
  // worked out from the finer value.
  keepReference(r, got->reading.value, ReferenceSource::Meter, &got->reading);
  return std::nullopt;
}

// The session's own plug-in of that kind (the window's tab), else a new one.
HostSession::Plugin& pluginOf(HostSession& session, const std::string& kind) {
  // A plug-in without a control did not load, so it is passed over here and loading is tried
  // again.
  for (auto& p : session.plugins())
    if (p->kind == kind && p->control) return *p;
  return session.loadPlugin(kind);
}

std::optional<Stop> ProcedureRun::loadPlugins() {
  const bool chem = product_.has(StepKind::Chemistry) || product_.has(StepKind::Image);
  const std::string ini = session_.pluginFolder() + "/kvCHEM.ini";
  // Writes a setting only where it differs, and notes the old value for run() to put back. A key
  // that is absent counts as "0". The writing is done ahead of loading, so a plug-in that reads
  // its settings on loading finds the wanted values.
  const auto hold = [&](const char* key, const char* want) {
    const std::string was = ini::readString(kChemSection, key, "0", ini, 16);
    if (was == want) return;
    settingsBefore_.emplace_back(key, was);
    ini::writeString(kChemSection, key, want, ini);
  };
  if (product_.has(StepKind::Chemistry)) hold(kFastKey, product_.fastProgramming ? "1" : "0");
  if (product_.has(StepKind::Image)) hold(kAdvancedKey, "1");
  // The calibration plug-in is always there: its live readings are the gauge's own.
  for (auto [kind, plugin, wanted] :
       {std::tuple{"cal", &calPlugin_, true}, std::tuple{"chem", &chemPlugin_, chem}}) {
    if (!wanted) continue;
    HostSession::Plugin& p = pluginOf(session_, kind);
    // Loading reports a failure through the plug-in itself: no control, and the reason in its
    // failure text.
    if (!p.control) {
      return Stop{Verdict::TesterFault, std::string("the ") + kind + " plug-in: " + p.failure};
    }
    p.control->show();
    *plugin = &p;
  }
  // The boxes need time for a scan after the plug-in is shown. A voltage box without a number
  // after that is taken as a gauge that does not answer.
  settle();
  if (!reading("txtCalMeasVoltage(0)")) {
    return Stop{Verdict::TesterFault, "the gauge does not answer"};
  }
  return std::nullopt;
}

std::optional<double> ProcedureRun::reading(const char* box) {
  // A missing box, a control of another kind and a text that is no number all give nothing, so
  // callers need one test for the three.
  auto* t = dynamic_cast<ui::TextBox*>(calPlugin_->control->surface().find(box));
  return t ? numberIn(t->text()) : std::nullopt;
}

bool ProcedureRun::setEntry(const char* box, double value) {
  auto* t = dynamic_cast<ui::TextBox*>(calPlugin_->control->surface().find(box));
  // Types the value as shown() formats it: 3756.8 goes in as 3757. References read from a meter
  // are not typed, since the plug-in's own button filled their box.
  return t && t->userType(shown(value));
}

bool ProcedureRun::click(host::PluginControl* pc, const std::string& path) {
  ui::Control* c = pc->surface().find(path);
  // False when there is no such control or it does not take the click; callers turn this into a
  // tester fault.
  return c && c->userClick();
}

bool ProcedureRun::measure(const std::string& name, double value, const std::string& unit,
                           std::optional<double> low, std::optional<double> high) {
  records::Measurement m{.name = name, .value = value, .unit = unit, .low = low, .high = high};
  // Both limits belong to the permitted range, and an absent one does not restrict. The
  // measurement is recorded and shown to the host whether it passed or not.
  m.passed = (!low || value >= *low) && (!high || value <= *high);
  out_.run.measurements.push_back(m);
  host_.measured(m);
  return m.passed;
}

// How far `reading` is from `reference`, in the limit's unit: mV, mA and degC as a difference,
// % of the reading (a reference check) or of the reference (a residual).
std::optional<Stop> ProcedureRun::deviation(const std::string& name, double reference,
                                            double reading, const std::string& unit,
                                            const std::optional<Tolerance>& limit,
                                            const char* against) {
  // A product that sets no limit gets no check, and no measurement is recorded for it.
  if (!limit) return std::nullopt;
  const bool percent = limit->unit == "%";
  const double base = std::string(against) == "reading" ? reading : reference;
  // A reference of 15960 mV against a reading of 15352 mV gives 608 / 15352, or +3.96 %. The base
  // is taken without its sign, so a discharge current keeps the direction of its error: -1800
  // against -1854 is +2.91 %. A base of zero gives infinity, which is beyond any finite limit.
  const double value = percent
                           ? (base == 0 ? INFINITY : (reference - reading) / std::fabs(base) * 100)
                           : reference - reading;
  // The limit holds in both directions, so 3 % allows -3 to +3.
  if (measure(name, value, limit->unit, -limit->value, limit->value)) return std::nullopt;
  return Stop{Verdict::Fail, name + " " + signedShown(value) + " " + limit->unit + " (reference " +
                                 shown(reference) + " " + unit + ", gauge " + shown(reading) + " " +
                                 unit + "), beyond the limit of " + shown(limit->value) + " " +
                                 limit->unit};
}

std::optional<Stop> ProcedureRun::checkReferences() {
  // Without this step no voltage or temperature reference was gathered, and the values used below
  // would be empty. The current reference is compared later, once the load is on.
  if (!product_.has(StepKind::VoltTemp)) return std::nullopt;
  const auto v = reading("txtCalMeasVoltage(0)"), t = reading("txtMeasTemp(0)");
  if (!v || !t)
    return Stop{Verdict::TesterFault, "the gauge's voltage and temperature are not read"};
  if (auto s = deviation("voltage reference", *refs_.voltageMv, *v, "mV", product_.voltageReference,
                         "reading"))
    return s;
  return deviation("temperature reference", *refs_.temperatureC, *t, "degC",
                   product_.temperatureReference, "reading");
}

std::optional<Stop> ProcedureRun::runStep(StepKind kind) {
  if (kind == StepKind::Chemistry) return runChemistry();
  if (kind == StepKind::Verify) return runVerify();
  if (kind == StepKind::Image) return runImage();
  if (const CalStep* s = calStep(kind)) return runCalStep(*s);
  return Stop{Verdict::TesterFault,
              std::string("this station cannot run the ") + stepInfo(kind).key + " step yet"};
}

// Sets the load, checks the gauge against the conditions of the step, fills in the references,
// clicks the button and judges what came of it. The voltage and temperature step leaves the load
// as it finds it.
std::optional<Stop> ProcedureRun::runCalStep(const CalStep& step) {
  const bool current = step.kind == StepKind::PackCurrent;
  const bool offset = step.kind == StepKind::CcOffset || step.kind == StepKind::BoardOffset;
  if (current || offset) {
    // The pack current step needs the load on, the two offset steps need it off. The switch is
    // worked even if the load is off already, so a command or an operator is asked at the first
    // offset step too.
    if (auto s = switchLoad(current)) return s;
    settle();
  }
  // An offset is calibrated at no current, so what still flows is measured first. With a limit of
  // 5 mA, both 6 and -6 end the step before its button is clicked.
  if (offset && product_.offsetLoad) {
    const auto i = reading("txtMeasuredCurrent");
    if (!i) return Stop{Verdict::TesterFault, "the gauge's current is not read"};
    const double limit = product_.offsetLoad->value;
    if (!measure("offset load", *i, "mA", -limit, limit)) {
      return Stop{Verdict::Fail, "offset load " + shown(*i) + " mA during the " +
                                     stepInfo(step.kind).title + " step, beyond the limit of " +
                                     shown(limit) + " mA"};
    }
  }
  if (step.kind == StepKind::VoltTemp) {
    auto* pc = calPlugin_->control.get();
    // A gauge with no voltage scale calibrates its temperature alone; its voltage is still
    // checked against the reference.
    const bool voltage = gaugeStyle().voltScalePos >= 0;
    for (auto [box, on] : {std::pair{"chkVoltageCal", voltage}, std::pair{"chkTemp(0)", true}}) {
      auto* b = dynamic_cast<ui::CheckBox*>(pc->surface().find(box));
      // A click toggles the box, so it is clicked only when its state differs from the wanted one.
      if (!b || ((b->value() == ui::CheckBox::kChecked) != on && !b->userClick())) {
        return Stop{Verdict::TesterFault,
                    std::string("the calibration plug-in's ") + box + " cannot be set"};
      }
    }
    // A box the meter filled keeps its reading: the step records it as the meter's.
    if (product_.voltage != ReferenceSource::Meter) setEntry("txtVoltage(0)", *refs_.voltageMv);
    if (product_.temperature != ReferenceSource::Meter)
      setEntry("txtActualTemp(0)", *refs_.temperatureC);
  }
  if (current) {
    // The load is on and the readings have settled. The comparison below needs the reference, so a
    // meter must be read before it.
    if (auto s = readMeters(true)) return s;
    const auto i = reading("txtMeasuredCurrent");
    if (!i) return Stop{Verdict::TesterFault, "the gauge's current is not read"};
    if (auto s = deviation("current reference", *refs_.currentMa, *i, "mA",
                           product_.currentReference, "reading"))
      return s;
    if (product_.current != ReferenceSource::Meter) setEntry("txtActualCurrent", *refs_.currentMa);
  }
  // Taken before the click: the records from this index on are the ones this step made.
  const std::size_t from = session_.records().made().size();
  if (!click(calPlugin_->control.get(), step.button)) {
    return Stop{Verdict::TesterFault,
                std::string("the calibration plug-in's ") + step.button + " cannot be clicked"};
  }
  // The records come first, since a failed operation explains more than the constants or residuals
  // that follow from it.
  if (auto s = judgeRecords(from, stepInfo(step.kind).title)) return s;
  if (auto s = checkConstants(from)) return s;
  return residuals(step.kind);
}

std::optional<Stop> ProcedureRun::residuals(StepKind kind) {
  if (kind != StepKind::VoltTemp && kind != StepKind::PackCurrent) return std::nullopt;
  // Waits for fresh scans, so that the boxes show what the gauge reads with its new calibration.
  settle();
  if (kind == StepKind::VoltTemp) {
    const auto v = reading("txtCalMeasVoltage(0)"), t = reading("txtMeasTemp(0)");
    if (!v || !t)
      return Stop{Verdict::TesterFault, "the gauge's voltage and temperature are not read"};
    // With a reference of 15200 mV and a reading of 15203 mV the residual is -3 mV, inside a limit
    // of 5 mV. A limit in percent is taken of the reference here, as that is the true value.
    if (auto s = deviation("voltage residual", *refs_.voltageMv, *v, "mV", product_.voltageResidual,
                           "reference"))
      return s;
    return deviation("temperature residual", *refs_.temperatureC, *t, "degC",
                     product_.temperatureResidual, "reference");
  }
  const auto i = reading("txtMeasuredCurrent");
  if (!i) return Stop{Verdict::TesterFault, "the gauge's current is not read"};
  return deviation("current residual", *refs_.currentMa, *i, "mA", product_.currentResidual,
                   "reference");
}

std::optional<Stop> ProcedureRun::runChemistry() {
  host::PluginControl* pc = chemPlugin_->control.get();
  if (!click(pc, "cmdChemistry(1)")) {
    return Stop{Verdict::TesterFault, "the chemistry plug-in's cmdChemistry(1) cannot be clicked"};
  }
  auto* g = dynamic_cast<ui::FlexGrid*>(pc->surface().find("grdChemistry"));
  int idCol = -1;
  // The column is found by its heading, not by its position. The grid pointer is tested in the
  // loop condition, so a missing grid leaves idCol at -1 and the method returns before using it.
  for (int c = 0; g && g->rows() > 0 && c < g->cols(); ++c)
    if (g->textMatrix(0, c) == "ID") idCol = c;
  if (idCol < 0) return Stop{Verdict::TesterFault, "the chemistry list is not filled"};
  // Makes IDs comparable whatever their padding or case: "01a2" becomes "1A2". One digit is always
  // left, so "0000" becomes "0" and does not match an empty cell.
  const auto key = [](std::string id) {
    id.erase(0, std::min(id.find_first_not_of('0'), id.empty() ? 0 : id.size() - 1));
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
  };
  int row = -1;
  // Starts below the heading rows and ends at the first match.
  for (int r = g->fixedRows(); r < g->rows() && row < 0; ++r)
    if (key(g->textMatrix(r, idCol)) == key(product_.chemistry)) row = r;
  if (row < 0 || !g->userClickCell(row, idCol)) {
    return Stop{Verdict::TesterFault, "the chemistry list has no Chem ID " + product_.chemistry};
  }
  // Noted after the row is chosen and before the programming button, so that judgeRecords() looks
  // at this operation alone.
  const std::size_t from = session_.records().made().size();
  if (!click(pc, "cmdChemistry(2)")) {
    return Stop{Verdict::TesterFault, "the chemistry plug-in's cmdChemistry(2) cannot be clicked"};
  }
  return judgeRecords(from, "Chemistry");
}

// A session whose plug-ins are not loaded yet: its dialogs are the ones the first will get.
ui::ScriptedDialogs* ProcedureRun::probeDialogs() {
  // The plug-in loaded here is not wasted: loadPlugins() finds it again through pluginOf().
  HostSession::Plugin& p = pluginOf(session_, "cal");
  return p.container ? dynamic_cast<ui::ScriptedDialogs*>(&p.container->dialogs()) : nullptr;
}

// Write DFI as the panel does it: the image chosen, the plug-in's checks and backup, the
// write confirmed, and its read verify.
std::optional<Stop> ProcedureRun::runImage() {
  host::PluginControl* pc = chemPlugin_->control.get();
  ui::ScriptedDialogs* dialogs = scriptedDialogs();
  if (!dialogs) return Stop{Verdict::TesterFault, "this station cannot run the image step yet"};
  if (!click(pc, "txtTaskGroup(1)")) {
    return Stop{Verdict::TesterFault, "the chemistry plug-in's image panel cannot be opened"};
  }
  const std::size_t from = session_.records().made().size();
  // The dialogs' list may already hold boxes from earlier work; those from this index on were
  // shown by this step.
  const std::size_t shownBefore = dialogs->shown().size();
  // The file and the answer are queued ahead of the click, because the plug-in asks for them while
  // the click is being handled.
  dialogs->queueFile(product_.image);
  dialogs->queueAnswer(ui::mb::kYes);
  const bool clicked = click(pc, "cmdReadWriteDFI(1)");
  // The answer is for the write's question alone: one left over would answer another box.
  bool asked = false;
  // A box shown since then that took a queued answer is the proof that the question before the
  // write was put.
  for (std::size_t i = shownBefore; i < dialogs->shown().size(); ++i)
    asked = asked || dialogs->shown()[i].answerWasQueued;
  if (!clicked) {
    return Stop{Verdict::TesterFault, "the chemistry plug-in's Write DFI cannot be clicked"};
  }
  // The records are judged before the missing question, so a write refused by the plug-in's own
  // checks is reported with their message.
  if (auto s = judgeRecords(from, "Data-flash image")) return s;
  if (!asked) {
    return Stop{Verdict::TesterFault, "the chemistry plug-in did not ask before writing the image"};
  }
  return std::nullopt;
}

// What this run's records say it wrote, read back: the Chem ID (else the product's), and the
// last value of each calibration constant.
std::optional<Stop> ProcedureRun::runVerify() {
  // With a chemistry step the ID has to come from its record, so it starts empty. Otherwise the
  // product's own ID is what the gauge is expected to hold.
  std::string chemId = product_.has(StepKind::Chemistry) ? "" : product_.chemistry;
  std::vector<std::pair<std::string, std::string>> constants;
  const auto& made = session_.records().made();
  for (std::size_t i = madeAtStart_; i < made.size(); ++i) {
    const records::Record& r = made[i].record;
    const bool cal = r.operation.rfind("cal-", 0) == 0;
    for (const auto& v : r.values) {
      if (v.name == "Chem ID") chemId = v.after;
      // Only calibration steps are collected, and only the values they changed.
      if (!cal || v.before == v.after) continue;
      auto it = std::find_if(constants.begin(), constants.end(),
                             [&](const auto& c) { return c.first == v.name; });
      if (it == constants.end()) {
        constants.emplace_back(v.name, v.after);
      } else {
        // A later step may write the same constant again. The gauge holds the last value, so that
        // one replaces the earlier.
        it->second = v.after;
      }
    }
  }
  const ReadBackResult got = readBack(session_, chemId, constants);
  // A gauge that does not answer is the station's fault, one that answers with other values fails
  // the pack.
  if (got.mute) return Stop{Verdict::TesterFault, "Verify: " + got.failed};
  if (!got.failed.empty()) return Stop{Verdict::Fail, "Verify: " + got.failed};
  return std::nullopt;
}

// A step is what its records say: the gauge silent is the tester's, a failed operation or
// verify the pack's.
std::optional<Stop> ProcedureRun::judgeRecords(std::size_t from, const char* title) {
  const auto& made = session_.records().made();
  // A click that led to no record did nothing that could be judged, which is not held against the
  // pack.
  if (made.size() <= from) {
    return Stop{Verdict::TesterFault, std::string("the ") + title + " step made no record"};
  }
  // All the records are searched for a silent gauge before any is judged. A lost connection
  // therefore outranks a failed operation, even one recorded earlier in the step, and the pack is
  // not failed for it.
  for (std::size_t i = from; i < made.size(); ++i) {
    const records::Record& r = made[i].record;
    if (metNoGauge(r)) {
      return Stop{Verdict::TesterFault,
                  std::string("the gauge stopped answering during the ") + title + " step"};
    }
  }
  for (std::size_t i = from; i < made.size(); ++i) {
    const records::Record& r = made[i].record;
    if (!r.success) {
      return Stop{Verdict::Fail, std::string(title) + " failed (status " +
                                     std::to_string(r.status) + "): " + r.message};
    }
    for (const auto& v : r.verifies)
      if (!v.passed) return Stop{Verdict::Fail, std::string(title) + ": " + v.name + " failed"};
  }
  return std::nullopt;
}

std::optional<Stop> ProcedureRun::checkConstants(std::size_t from) {
  const auto& made = session_.records().made();
  for (const ConstantRange& range : product_.constants) {
    for (std::size_t i = from; i < made.size(); ++i) {
      for (const auto& v : made[i].record.values) {
        // A value a step lists is what the gauge holds after it, read back, whether the step
        // changed it or found it right.
        if (!sameName(v.name, range.name)) continue;
        // Noted before the value is judged, and in the product's spelling, because
        // checkUnmetRanges() compares the names exactly.
        rangesMet_.push_back(range.name);
        const auto value = numberIn(v.after);
        // A constant that cannot be read as a number cannot be shown to lie in its range, so it
        // fails the pack.
        if (!value) {
          return Stop{Verdict::Fail, range.name + " is \"" + v.after + "\", not a number"};
        }
        if (!measure(range.name, *value, "", range.low, range.high)) {
          return Stop{Verdict::Fail, range.name + " " + shown(*value) + " is outside " +
                                         shown(range.low) + " .. " + shown(range.high)};
        }
      }
    }
  }
  return std::nullopt;
}

// A range no step listed was never checked: the product names a constant this gauge's steps
// do not hold, which no pack can be blamed for.
std::optional<Stop> ProcedureRun::checkUnmetRanges() {
  for (const ConstantRange& range : product_.constants) {
    if (std::find(rangesMet_.begin(), rangesMet_.end(), range.name) == rangesMet_.end()) {
      return Stop{Verdict::TesterFault,
                  "the product limits " + range.name + ", which no step of this run reads back"};
    }
  }
  return std::nullopt;
}

// Runs a program and waits until it ends. No shell is involved: each word arrives as one argument,
// spaces included, and the program is looked up in PATH. There must be at least one word. Returns
// 0 for exit status 0, else -1 with the reason in why.
int runWords(const std::vector<std::string>& words, std::string& why) {
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  // The argument list has to end with a null pointer. The pointers lead into words, which stays
  // unchanged during the call.
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so errno is not consulted here.
  if (int e = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ)) {
    why = "cannot be started (" + std::string(std::strerror(e)) + ")";
    return -1;
  }
  int status = 0;
  // A signal can interrupt the wait. Without the repeat, status would be judged before the program
  // has ended.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return 0;
    why = "exited with status " + std::to_string(WEXITSTATUS(status));
  } else {
    why = "was ended by signal " + std::to_string(WTERMSIG(status));
  }
  return -1;
}

std::optional<Stop> ProcedureRun::switchLoad(bool on) {
  // A current still to be read from a meter is unknown here, so the simulator is given the current
  // it had at the start of the run. Switching off is a current of 0.
  const double currentMa = on ? refs_.currentMa.value_or(simulatedLoadMa_) : 0;
  // The product's choice comes first. Without one, a simulated gauge is switched directly and an
  // operator is asked for a real one.
  const LoadSwitch how =
      product_.load.value_or(session_.simulator() ? LoadSwitch::Simulator : LoadSwitch::Ask);
  switch (how) {
    case LoadSwitch::Simulator: {
      sim::SimGauge* g = session_.simulator();
      if (!g)
        return Stop{Verdict::TesterFault,
                    "the load follows the simulator, and the device is not one"};
      // The current truth is copied and put back with one field changed, so voltage and
      // temperature stay as they were.
      sim::Truth t = g->truth();
      t.currentMa = currentMa;
      g->setTruth(t);
      loadOn_ = on;
      return std::nullopt;
    }
    case LoadSwitch::Command: {
      const auto& words = on ? product_.loadOn : product_.loadOff;
      std::string why;
      // A switch that failed to turn on may still have: it is turned off at the end.
      loadOn_ = loadOn_ || on;
      if (runWords(words, why) != 0) {
        return Stop{Verdict::TesterFault, "the load switch " + words.front() + " " + why};
      }
      // The command succeeded, so the state is certain again, in either direction.
      loadOn_ = on;
      return std::nullopt;
    }
    case LoadSwitch::Ask:
      // Marked before asking: an operator who gives up may have connected the load already. When
      // switching off, the mark stays until the removal is confirmed.
      loadOn_ = loadOn_ || on;
      // A current read from a meter is not known until the load is on.
      if (!host_.askLoad(on, on ? refs_.currentMa : std::optional<double>(0))) {
        return Stop{Verdict::TesterFault,
                    on ? "the load was not applied" : "the load was not removed"};
      }
      loadOn_ = on;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// These words are stored with the run, and countAttempt() looks for "pass" among earlier runs.
// Changing it would let passed packs run again without a reason.
const char* verdictName(Verdict v) {
  switch (v) {
    case Verdict::Pass:
      return "pass";
    case Verdict::Fail:
      return "fail";
    case Verdict::TesterFault:
      return "tester-fault";
  }
  // Reached only by a value outside the enumeration, which is then not counted as a pass.
  return "tester-fault";
}

// Each verdict has its own code, so a calling script can tell a bad pack (3) from a station that
// could not test it (4).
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

// Takes text such as "voltage=15200,current=-1800". The values are collected in a local and copied
// out at the end, so out is untouched when the text is refused.
bool parseReferences(const std::string& text, References& out, std::string& error) {
  References got;
  std::size_t at = 0;
  // The comparison includes the end of the text, so that an empty item there is seen: "voltage=1,"
  // and an empty text are both refused. Without a trailing comma, at ends up one past the size and
  // the loop stops.
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    at = comma + 1;
    const std::size_t eq = item.find('=');
    // An item without "=" is taken as a name, so a bare "voltage" is told that it takes a number
    // and is not called unknown.
    const std::string name = eq == std::string::npos ? item : item.substr(0, eq);
    auto r = std::find_if(std::begin(kReferences), std::end(kReferences),
                          [&](const ReferenceKey& k) { return name == k.option; });
    if (r == std::end(kReferences)) {
      error = "--reference: \"" + item + "\" is not voltage=MV, temperature=DEGC or current=MA";
      return false;
    }
    const auto value = eq == std::string::npos ? std::nullopt : numberIn(item.substr(eq + 1));
    if (!value) {
      error = "--reference: " + name + " takes a number in " + r->unit + ", not \"" +
              (eq == std::string::npos ? std::string() : item.substr(eq + 1)) + "\"";
      return false;
    }
    // A repeated name is refused, so that neither value silently wins over the other.
    if (got.*r->value) {
      error = "--reference: " + name + " is given twice";
      return false;
    }
    got.*r->value = value;
  }
  out = got;
  return true;
}

PackRunOutcome runProcedure(HostSession& session, const Product& product,
                            const PackRunRequest& request, ProcedureHost& host) {
  // A new object for each call, so nothing is carried from one run to the next except what the
  // session keeps.
  return ProcedureRun(session, product, request, host).run();
}

}  // namespace kv::app
