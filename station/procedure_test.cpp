// A product's procedure run on the simulated gauge: each fault gives its verdict and reason,
// and a refusal before writing leaves the gauge as it was.
#include "station/procedure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "gauge/commands.h"
#include "platform/clock/clock.h"
#include "platform/fs/files.h"
#include "platform/fs/temp_dir.h"
#include "platform/ini/profile.h"
#include "platform/ui/dialogs.h"
#include "station/testing/sample_bench.h"

namespace kv::app {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kFullProduct = R"([Product]
Name=PK-T
PartNumber=PN-T-01
Device=550_1_10
Chemistry=1210
[Steps]
1=chemistry
2=cc-offset
3=board-offset
4=volt-temp
5=pack-current
6=verify
[Limits]
VoltageReference=3 %
TemperatureReference=5 degC
CurrentReference=10 %
VoltageResidual=5 mV
TemperatureResidual=0.5 degC
CurrentResidual=10 mA
OffsetLoad=5 mA
CC Gain=0.8 .. 1.2
)";

// The offsets alone, the load switched by the operator.
constexpr const char* kOffsetsByHand = R"([Product]
Name=PK-T
PartNumber=PN-T-01
Device=550_1_10
[Steps]
1=cc-offset
2=board-offset
[Fixture]
Load=ask
[Limits]
OffsetLoad=5 mA
)";

// No reference limit is given here, so a reading far from its reference does not stop the step
// beforehand. Only the voltage residual, measured after the calibration, is held to a limit.
constexpr const char* kVoltTemp = R"([Product]
Name=PK-T
PartNumber=PN-T-01
Device=550_1_10
[Steps]
1=volt-temp
[Limits]
VoltageResidual=5 mV
)";

// A step that finds its constant right keeps it; the constant's range still holds it.
constexpr const char* kVoltTempLimited = R"([Product]
Name=PK-T
PartNumber=PN-T-01
Device=550_1_10
[Steps]
1=volt-temp
[Limits]
VoltageResidual=5 mV
Voltage Scale=20000 .. 21000
)";

// Keeps what the procedure reports, in the order reported, and lets a test act in the middle of a
// run: the callbacks run inside the procedure's own calls, so what they do to the gauge is in
// effect when the procedure goes on.
class RecordingHost : public ProcedureHost {
 public:
  // May stay empty; stepChanged tests it before the call.
  std::function<void(const StepProgress&)> onStep;
  // Must hold something callable, since askLoad calls it unchecked and an empty std::function
  // throws. The default confirms each request and moves no load.
  std::function<bool(bool, std::optional<double>)> onLoad = [](bool, std::optional<double>) {
    return true;
  };
  std::vector<StepProgress> changes;
  std::vector<records::Measurement> measurements;
  void stepChanged(const StepProgress& p) override {
    changes.push_back(p);
    if (onStep) onStep(p);
  }
  void measured(const records::Measurement& m) override { measurements.push_back(m); }
  bool askLoad(bool on, std::optional<double> currentMa) override { return onLoad(on, currentMa); }
};

// What a run may have done to the gauge.
enum class Writes {
  Nothing,  // no operation ran and the flash is as it was
  Refused,  // an operation ran and refused to write: the flash is as it was
  Some,
};

// One station on the simulator, and a product's run on its pack.
struct Bench : testing::SampleBench {
  using SampleBench::SampleBench;
  Product product(const std::string& text) { return SampleBench::product("PK-T", text); }
  // Runs given no pack are all of SN-1, so two of them on one bench count as attempts on the same
  // pack.
  PackRunOutcome run(const Product& p, const References& refs, const std::string& rework,
                     ProcedureHost& host, const std::string& pack = "SN-1") {
    return runProcedure(*session, p,
                        {.pack = pack, .operatorName = "op", .rework = rework, .references = refs},
                        host);
  }
};

// One row of the fault table. The bench is built from sim, setUp then alters the gauge, during
// installs hooks on the host, and only then does the run start.
struct Case {
  const char* name;
  const char* product;
  SimChoice sim;
  // May be empty. Its changes come before the flash is copied for comparison, so they do not count
  // as writes by the run.
  std::function<void(sim::SimGauge&)> setUp;
  References refs;
  // May be empty. It runs before the procedure does; to act during the run it has to leave a
  // callback in the host.
  std::function<void(sim::SimGauge&, RecordingHost&)> during;
  Verdict verdict;
  std::string reason;  // its beginning
  Writes writes;
};

// Takes mV, degC and mA in that order. A current left out means no reference was given, which is a
// tester fault for a product that needs one; it is not the same as a reference of 0 mA.
References refs(double v, double t, std::optional<double> i = std::nullopt) {
  return {.voltageMv = v, .temperatureC = t, .currentMa = i};
}

// The numbers are those of the product's Device key in hexadecimal: 0x0551 and 0x0201 make the
// gauge that is reported as 551_2_01.
SimChoice gauge(uint16_t type, uint16_t firmware) {
  SimChoice c;
  c.deviceType = type;
  c.firmware = firmware;
  return c;
}

// Sealing is part of the choice the bench is built with, so the gauge is sealed before setUp or
// the run touches it.
SimChoice sealedGauge() {
  SimChoice c;
  c.sealed = true;
  return c;
}

// A pack at rest whose gauge errs as a real one does: every step has something to correct.
void goodPack(sim::SimGauge& g) {
  // With the gain below, 3800 mV reads as 3800 * 0.9975 = 3790.5, which the expected reasons show
  // as 3790 mV. The true current is 0, so the offset steps find no load to reject.
  g.setTruth({.voltageMv = 3800, .temperatureC = 25, .currentMa = 0});
  g.setErrors({.voltageGain = 0.9975,
               .temperatureOffsetC = -1.6,
               .ccGain = 1.045,
               .ccOffset = -3.5,
               .boardOffset = 1.25});
}

void loadLeftOn(sim::SimGauge& g) {
  // A draw of 300 mA is far beyond the 5 mA of OffsetLoad, so the first offset step has to stop
  // before it writes.
  g.setTruth({.voltageMv = 3800, .temperatureC = 25, .currentMa = -300});
}

// A front end so noisy that no calibration holds from one reading to the next.
void noisyVoltage(sim::SimGauge& g) { g.setNoise(40, 0, 7); }

// GCC 12 at -O3 takes the rows' default SimChoice for one whose strings may be uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(Procedure, EachFaultGivesItsVerdictAndReason) {
  // The deviation in a reason is relative to the gauge's reading, not to the reference: (4200 -
  // 3790) / 3790 is +10.82 %, where dividing by 4200 would give 9.76 %. Rows marked Nothing stop
  // before an operation starts. The sealed gauge is the one row where an operation starts, leaves
  // its record and is refused.
  const Case cases[] = {
      {"a good pack",
       kFullProduct,
       {},
       goodPack,
       refs(3800, 25, -2000),
       {},
       Verdict::Pass,
       "",
       Writes::Some},
      {"a reference far from the gauge's reading",
       kFullProduct,
       {},
       goodPack,
       refs(4200, 25, -2000),
       {},
       Verdict::Fail,
       "voltage reference +10.82 % (reference 4200 mV, gauge 3790 mV), beyond the limit of 3 %",
       Writes::Nothing},
      {"a gauge of another type",
       kFullProduct,
       gauge(0x0551, 0x0201),
       {},
       refs(3800, 25, -2000),
       {},
       Verdict::Fail,
       "the gauge is 551_2_01, the product PK-T expects 550_1_10",
       Writes::Nothing},
      {"no current reference",
       kFullProduct,
       {},
       goodPack,
       refs(3800, 25),
       {},
       Verdict::TesterFault,
       "no current reference was given (--reference current=mA)",
       Writes::Nothing},
      {"a sealed gauge",
       kFullProduct,
       sealedGauge(),
       goodPack,
       refs(3800, 25, -2000),
       {},
       Verdict::Fail,
       "Chemistry failed (status",
       Writes::Refused},
      {"a gauge cut off before the run",
       kFullProduct,
       {},
       [](sim::SimGauge& g) { g.nackAll(); },
       refs(3800, 25, -2000),
       {},
       Verdict::TesterFault,
       "the gauge does not answer",
       Writes::Nothing},
      {"a gauge cut off during the pack current step",
       kFullProduct,
       {},
       goodPack,
       refs(3800, 25, -2000),
       [](sim::SimGauge& g, RecordingHost& h) {
         h.onStep = [&g](const StepProgress& p) {
           // The cut is armed when the step reports Running, not before the run, so the steps
           // ahead of it finish and write, and the reason has to name this step.
           if (p.kind == StepKind::PackCurrent && p.state == StepState::Running)
             g.armAfter(40, [](sim::SimGauge& s) { s.nackAll(); });
         };
       },
       Verdict::TesterFault,
       "the gauge stopped answering during the Pack current step",
       Writes::Some},
      {"a load left on during the offsets",
       kOffsetsByHand,
       {},
       loadLeftOn,
       {},
       {},
       Verdict::Fail,
       "offset load -300 mA during the CC offset step, beyond the limit of 5 mA",
       Writes::Nothing},
      {"a perfect chip whose limited constant the step keeps",
       kVoltTempLimited,
       {},
       [](sim::SimGauge& g) {
         // No errors are set, so the step has nothing to correct, yet the kept Voltage Scale must
         // still lie within 20000 .. 21000 for the pass.
         g.setTruth({.voltageMv = 3800, .temperatureC = 25, .currentMa = 0});
       },
       refs(3800, 25),
       {},
       Verdict::Pass,
       "",
       Writes::Some},
      {"a residual over its limit",
       kVoltTemp,
       {},
       noisyVoltage,
       refs(3800, 25),
       {},
       Verdict::Fail,
       "voltage residual",
       Writes::Some},
      {"a constant changed behind the run",
       kFullProduct,
       {},
       goodPack,
       refs(3800, 25, -2000),
       [](sim::SimGauge& g, RecordingHost& h) {
         h.onStep = [&g](const StepProgress& p) {
           // The change has to come after the steps wrote their constants and before Verify reads
           // them. The bytes 0x50 0x00, high byte first, are 0x5000 = 20480, the value the reason
           // quotes.
           if (p.kind == StepKind::Verify && p.state == StepState::Running)
             g.poke(kv::gauge::kCalRow1Subclass, 14, {0x50, 0x00});
         };
       },
       Verdict::Fail,
       "Verify: voltage scale reads back 20480, the run wrote",
       Writes::Some},
  };
  // Each row gets a bench of its own, so no flash content, record or attempt carries over from the
  // row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(c.sim);
    const Product product = bench.product(c.product);
    sim::SimGauge& g = bench.gauge();
    HostSession& session = *bench.session;
    if (c.setUp) c.setUp(g);
    RecordingHost procedureHost;
    if (c.during) c.during(g, procedureHost);
    // Copied after setUp and before the run, so a difference found later is the run's doing.
    const auto before = g.flash().image();
    const PackRunOutcome out = bench.run(product, c.refs, {}, procedureHost);
    EXPECT_EQ(out.verdict, c.verdict) << out.reason;
    // Compares only as many characters as the row gives. Rows can leave out the parts that vary,
    // such as a status or a noisy reading, and an empty expectation accepts any reason.
    EXPECT_EQ(out.reason.substr(0, c.reason.size()), c.reason) << out.reason;
    EXPECT_EQ(out.run.verdict, verdictName(c.verdict));
    EXPECT_EQ(out.run.reason, out.reason);
    EXPECT_EQ(out.run.pack, "SN-1");
    EXPECT_EQ(out.run.productSha256, product.sha256);
    // Some makes no claim about the flash, so those rows skip the comparison; it does not assert
    // that a write took place.
    if (c.writes != Writes::Some) {
      // Lifts faults such as nackAll, which the case left in force, before the flash is looked at.
      g.clearFaults();
      EXPECT_TRUE(g.flash().image() == before) << "the gauge was written";
      // Compares two truths: Nothing demands that no operation record exists, and Refused demands
      // that at least one does.
      EXPECT_EQ(session.records().made().empty(), c.writes == Writes::Nothing);
    }
    // The bench is new and has had one run, so the session's records and the run's list of
    // operations must be equally long.
    EXPECT_EQ(out.run.operations.size(), session.records().made().size());
    // A step the run never reached must still be given a final state, so whoever shows the steps
    // is not left with one that seems to be waiting.
    for (const auto& s : out.steps) EXPECT_NE(s.state, StepState::Pending);
    if (c.verdict == Verdict::Pass) {
      for (const auto& s : out.steps) EXPECT_EQ(s.state, StepState::Passed) << stepInfo(s.kind).key;
      for (const auto& m : out.run.measurements) EXPECT_TRUE(m.passed) << m.name;
      // The host is told of the same measurements, in the same order, as the record keeps.
      EXPECT_EQ(procedureHost.measurements, out.run.measurements);
    }
  }
}
#pragma GCC diagnostic pop

// The offsets alone, on the simulator's own load.
constexpr const char* kOffsets = R"([Product]
Name=PK-T
PartNumber=PN-T-01
Device=550_1_10
[Steps]
1=cc-offset
2=board-offset
)";

// The rows share one bench and so one store, and their order matters: each depends on what the
// rows before it stored.
TEST(Procedure, APackThatPassedRunsAgainOnlyAsARework) {
  Bench bench;
  const Product product = bench.product(kOffsets);
  RecordingHost host;
  struct Run {
    const char* pack;
    const char* rework;
    Verdict verdict;
    int attempt;
    std::string reason;  // its beginning
  };
  // The refused second run reports attempt 2 but is not stored, so the rework after it is attempt
  // 2 as well and not 3. SN-2 starts again at 1, as attempts are counted for each pack.
  const Run runs[] = {
      {"SN-1", "", Verdict::Pass, 1, ""},
      {"SN-1", "", Verdict::TesterFault, 2, "SN-1 passed PK-T already (attempt 1 on station "},
      {"SN-1", "new cell", Verdict::Pass, 2, ""},
      {"SN-2", "", Verdict::Pass, 1, ""},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(std::string(r.pack) + " " + r.rework);
    // The session's lists grow from row to row, so each row is judged by what it adds to them.
    const std::size_t madeBefore = bench.session->records().made().size();
    const std::size_t runsBefore = bench.session->records().madeRuns().size();
    const PackRunOutcome out = bench.run(product, {}, r.rework, host, r.pack);
    EXPECT_EQ(out.verdict, r.verdict) << out.reason;
    EXPECT_EQ(out.reason.substr(0, r.reason.size()), r.reason);
    EXPECT_EQ(out.run.attempt, r.attempt);
    EXPECT_EQ(out.storeError, "");
    // A refusal runs no step and stores no run; otherwise it would use up an attempt number.
    if (r.verdict == Verdict::TesterFault) {
      EXPECT_EQ(bench.session->records().made().size(), madeBefore) << "it was run";
      EXPECT_EQ(bench.session->records().madeRuns().size(), runsBefore) << "it counts";
    } else {
      ASSERT_EQ(bench.session->records().madeRuns().size(), runsBefore + 1);
      // What the caller gets back is what was stored, field for field.
      EXPECT_EQ(bench.session->records().madeRuns().back().run, out.run);
      EXPECT_EQ(out.run.rework, r.rework);
      EXPECT_FALSE(out.run.uuid.empty());
    }
  }
}

// A failed run is stored and takes attempt 1. Only an earlier pass calls for a rework text, so the
// second run goes ahead with none and becomes attempt 2.
TEST(Procedure, ARetestAfterAFailureIsTheNextAttempt) {
  Bench bench;
  const Product product = bench.product(kOffsetsByHand);
  RecordingHost host;
  bench.gauge().setTruth({.voltageMv = 3800, .temperatureC = 25, .currentMa = -300});
  EXPECT_EQ(bench.run(product, {}, {}, host).verdict, Verdict::Fail);
  // Takes the load away, so the offset step that failed at -300 mA now finds 0 mA, inside its 5
  // mA.
  bench.gauge().setTruth({.voltageMv = 3800, .temperatureC = 25, .currentMa = 0});
  const PackRunOutcome out = bench.run(product, {}, {}, host);
  EXPECT_EQ(out.verdict, Verdict::Pass) << out.reason;
  EXPECT_EQ(out.run.attempt, 2);
}

// The two sources are mixed on purpose: the voltage has to be asked for and the temperature has to
// come from the request.
constexpr const char* kTypedReferences = R"([Product]
Name=PK-T
PartNumber=PN-T-01
Device=550_1_10
[Steps]
1=volt-temp
[References]
Voltage=ask
Temperature=option
[Limits]
VoltageReference=3 %
)";

// Gives the same answer to every question and notes each as quantity and unit, such as "voltage
// mV", so a test can tell what was asked and how often.
class TypingHost : public RecordingHost {
 public:
  std::optional<double> typed;
  std::vector<std::string> asked;
  std::optional<double> askReference(const std::string& quantity,
                                     const std::string& unit) override {
    asked.push_back(quantity + " " + unit);
    return typed;
  }
};

TEST(Procedure, AReferenceToTypeIsAskedOfTheOperator) {
  struct Case {
    std::optional<double> typed;
    Verdict verdict;
    std::string reason;
  };
  // The simulated gauge has no errors set and reads 3800 mV, so a typed 4200 is off by 400 / 3800
  // = +10.53 %, beyond the 3 % allowed.
  const Case cases[] = {
      {std::nullopt, Verdict::TesterFault,
       "the voltage reference is to be typed in the station view"},
      {3800, Verdict::Pass, ""},
      {4200, Verdict::Fail, "voltage reference +10.53 %"},
  };
  for (const Case& c : cases) {
    Bench bench;
    TypingHost host;
    host.typed = c.typed;
    // The request's voltage of 1 mV is a decoy: used in place of the typed value, it would break
    // the 3 % limit and fail the passing row.
    const PackRunOutcome out = bench.run(bench.product(kTypedReferences), refs(1, 25), {}, host);
    EXPECT_EQ(out.verdict, c.verdict) << out.reason;
    EXPECT_EQ(out.reason.substr(0, c.reason.size()), c.reason) << out.reason;
    // One entry means that the voltage was asked for once and the temperature not at all.
    EXPECT_EQ(host.asked, std::vector<std::string>{"voltage mV"}) << "the option's is not used";
    // Each reference the run used is recorded with where it came from, none it never had.
    std::vector<records::Reference> used;
    // Without a typed voltage the run stops before it takes any reference, so not even the
    // temperature given in the request is recorded. The 4200 mV row fails its limit but did use
    // both, and records both.
    if (c.typed) {
      used = {{.quantity = "voltage", .value = *c.typed, .unit = "mV", .source = "typed"},
              {.quantity = "temperature", .value = 25, .unit = "degC", .source = "option"}};
    }
    EXPECT_EQ(out.run.references, used);
    EXPECT_EQ(bench.session->records().madeRuns().back().run.references, used);
  }
}

// Bench meters wired to the simulated pack: each reads the pack's truth through a gain error of
// its own, or fails with its error, as the station's instruments would.
class PackMeters : public host::MeterSource {
 public:
  // The default meter reads the truth unchanged. An error takes precedence over the gain.
  struct Meter {
    double gain = 1;
    std::string error;  // not empty: the read fails with it
  };
  // Keeps a reference to the gauge, which must outlive the meters.
  PackMeters(sim::SimGauge& g, std::map<host::Quantity, Meter> meters)
      : gauge_(g), meters_(std::move(meters)) {}

  // Tells a station without the meter from one whose meter fails: the first is reported as missing
  // from the settings, the second with the meter's own error.
  bool hasMeter(host::Quantity q) const override { return meters_.count(q) != 0; }
  host::MeterResult read(host::Quantity q) override {
    // Counted before the time is made up, so a first read is stamped 09:15:01 and a second
    // 09:15:02. The stamp has room for one digit, so it stays well formed up to nine reads of a
    // quantity.
    ++reads[q];
    host::MeterResult r;
    const auto it = meters_.find(q);
    if (it == meters_.end()) {
      r.error = "no meter";
    } else if (!it->second.error.empty()) {
      r.error = it->second.error;
    } else {
      // The truth is taken at the moment of the read, so a current read sees the load as it is
      // switched just then.
      const sim::Truth t = gauge_.truth();
      const double truth = q == host::Quantity::Voltage   ? t.voltageMv
                           : q == host::Quantity::Current ? t.currentMa
                                                          : t.temperatureC;
      r.ok = true;
      r.reading = {.quantity = q,
                   .value = truth * it->second.gain,
                   .instrument = instrument(q),
                   .readAt = "2027-01-01T09:15:0" + std::to_string(reads[q]) + ".125Z",
                   .readings = 3};
    }
    // Failed reads are kept too, so last gives the latest attempt and not the latest success.
    last_[q] = r;
    return r;
  }
  // Null until the quantity is first read. The pointer stays valid while the meters exist, but a
  // later read of the same quantity changes what it points to.
  const host::MeterResult* last(host::Quantity q) const override {
    const auto it = last_.find(q);
    return it == last_.end() ? nullptr : &it->second;
  }
  // Static, so a test can work out the expected instrument without a meter at hand. The serial
  // holds the quantity's key, which shows up a reference credited to the wrong meter.
  static host::Instrument instrument(host::Quantity q) {
    return {.vendor = "Bench Works",
            .model = "DM-5",
            .serial = std::string("SN-") + host::quantityInfo(q).key,
            .firmware = "2.1",
            .device = "scpi-dmm:conn=tcp-raw/dmm-1/5025"};
  }

  std::map<host::Quantity, int> reads;

 private:
  sim::SimGauge& gauge_;
  std::map<host::Quantity, Meter> meters_;
  std::map<host::Quantity, host::MeterResult> last_;
};

// The offset step comes first although it needs no reference. That lets the cases show that a
// voltage or temperature meter that fails stops the run before even this step writes.
constexpr const char* kMetered = R"([Product]
Name=PK-T
PartNumber=PN-T-01
Device=550_1_10
[Steps]
1=cc-offset
2=volt-temp
3=pack-current
[References]
Voltage=meter
Temperature=meter
Current=meter
[Limits]
VoltageReference=3 %
TemperatureReference=5 degC
CurrentReference=10 %
VoltageResidual=5 mV
TemperatureResidual=0.5 degC
CurrentResidual=10 mA
)";

// Gives the first record of that operation, or null when there is none. Use it before the session
// makes further records, as it points into the session's list.
const records::Record* recordOf(HostSession& s, const std::string& operation) {
  for (const auto& m : s.records().made())
    if (m.record.operation == operation) return &m.record;
  return nullptr;
}

// An input that is absent gives an empty string, which then fails a comparison with any text
// expected of it.
std::string inputOf(const records::Record& r, const std::string& name) {
  for (const auto& in : r.inputs)
    if (in.name == name) return in.value;
  return "";
}

// The references read from the bench meters at their point of use: the voltage and the
// temperature before anything is written, the current with the load on.
TEST(Procedure, ReferencesReadFromMetersAreRecordedWithTheirInstrument) {
  using Q = host::Quantity;
  using Meters = std::map<Q, PackMeters::Meter>;
  const Meters all = {{Q::Voltage, {}}, {Q::Temperature, {}}, {Q::Current, {}}};
  struct Case {
    const char* name;
    Meters meters;
    Verdict verdict;
    std::string reason;                   // its beginning
    std::vector<std::string> operations;  // the records the run made
  };
  // The operations show when each meter is read: a voltage or temperature fault leaves none, a
  // current fault leaves the two steps before the current one. A gain of 100 turns -2000 mA into
  // -200000 mA, which the box refuses. A gain of 1.1 turns 3800 mV into 4180 mV, and (4180 - 3790)
  // / 3790 is +10.29 %.
  const Case cases[] = {
      {"meters that read right",
       all,
       Verdict::Pass,
       "",
       {"cal-cc-offset", "cal-volt-temp", "cal-pack-current"}},
      {"a voltage meter that does not answer",
       {{Q::Voltage, {.gain = 1, .error = "the voltage meter M1 did not answer within 2 s"}},
        {Q::Temperature, {}},
        {Q::Current, {}}},
       Verdict::TesterFault,
       "the voltage meter M1 did not answer within 2 s",
       {}},
      {"a current meter in the wrong mode",
       {{Q::Voltage, {}},
        {Q::Temperature, {}},
        {Q::Current,
         {.gain = 1, .error = "the current meter M2 reports AC current, not DC current"}}},
       Verdict::TesterFault,
       "the current meter M2 reports AC current, not DC current",
       {"cal-cc-offset", "cal-volt-temp"}},
      {"a current meter reading more than the box takes",
       {{Q::Voltage, {}}, {Q::Temperature, {}}, {Q::Current, {.gain = 100, .error = ""}}},
       Verdict::TesterFault,
       "the current meter: its reading of -200000 mA is not in "
       "txtActualCurrent",
       {"cal-cc-offset", "cal-volt-temp"}},
      {"a voltage meter whose gain is off by 10 %",
       {{Q::Voltage, {.gain = 1.1, .error = ""}}, {Q::Temperature, {}}, {Q::Current, {}}},
       Verdict::Fail,
       "voltage reference +10.29 % (reference 4180 mV, gauge 3790 mV), beyond the limit of 3 %",
       {}},
      {"a station without a temperature meter",
       {{Q::Voltage, {}}, {Q::Current, {}}},
       Verdict::TesterFault,
       "the product reads the temperature reference from a meter, and the station has none: "
       "[Instruments] Temperature in kvValmo.ini",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    sim::SimGauge& g = bench.gauge();
    goodPack(g);
    // The simulated fixture's load: what the pack was drawing as the run found it.
    g.setTruth({.voltageMv = 3800, .temperatureC = 25, .currentMa = -2000});
    // The session takes ownership below. The plain reference is taken first, because the pointer
    // is empty after the move, and it stays good while the bench's session keeps these meters.
    auto owned = std::make_unique<PackMeters>(g, c.meters);
    PackMeters& meters = *owned;
    bench.session->setMeters(std::move(owned));
    const auto before = g.flash().image();
    RecordingHost host;
    // The request carries no references, so any value the run uses must have come from a meter.
    const PackRunOutcome out = bench.run(bench.product(kMetered), {}, {}, host);
    EXPECT_EQ(out.verdict, c.verdict) << out.reason;
    EXPECT_EQ(out.reason.substr(0, c.reason.size()), c.reason) << out.reason;
    std::vector<std::string> made;
    for (const auto& m : bench.session->records().made()) made.push_back(m.record.operation);
    EXPECT_EQ(made, c.operations);
    if (c.operations.empty()) {
      EXPECT_TRUE(g.flash().image() == before) << "the gauge was written";
    }
    // The checks below need all three references and both calibration records, which only the
    // passing case has.
    if (c.verdict != Verdict::Pass) continue;
    ASSERT_EQ(out.run.references.size(), 3u);
    // The run lists its references in this order, which is the order it reads them in: the current
    // comes last, once the load is on.
    const std::pair<Q, const char*> order[] = {
        {Q::Voltage, "mV"}, {Q::Temperature, "degC"}, {Q::Current, "mA"}};
    for (std::size_t i = 0; i < 3; ++i) {
      const records::Reference& r = out.run.references[i];
      const auto [q, unit] = order[i];
      EXPECT_EQ(r.quantity, host::quantityInfo(q).name);
      EXPECT_EQ(r.unit, unit);
      EXPECT_EQ(r.source, "meter");
      EXPECT_EQ(r.value, meters.last(q)->reading.value);
      EXPECT_EQ(r.vendor, "Bench Works");
      EXPECT_EQ(r.model, "DM-5");
      EXPECT_EQ(r.serial, std::string("SN-") + host::quantityInfo(q).key);
      EXPECT_EQ(r.firmware, "2.1");
      EXPECT_EQ(r.readAt, "2027-01-01T09:15:01.125Z") << "one read each";
    }
    EXPECT_EQ(out.run.references[2].value, -2000) << "read with the load on";
    EXPECT_EQ(bench.session->records().madeRuns().back().run.references, out.run.references);
    // The steps' records say their references were the meters'.
    const records::Record* vt = recordOf(*bench.session, "cal-volt-temp");
    const records::Record* pc = recordOf(*bench.session, "cal-pack-current");
    // Stops the test here if a record is missing, since both pointers are dereferenced below.
    ASSERT_TRUE(vt && pc);
    for (const auto& [record, input, q] : {std::tuple{vt, "actual_voltage_mv", Q::Voltage},
                                           std::tuple{vt, "actual_temperature_c", Q::Temperature},
                                           std::tuple{pc, "actual_current_ma", Q::Current}}) {
      // Each reference input has two companions in the step's record, named by suffix:
      // actual_voltage_mv_source says where the value came from and actual_voltage_mv_meter which
      // instrument gave it.
      EXPECT_EQ(inputOf(*record, std::string(input) + "_source"), "meter") << input;
      EXPECT_EQ(inputOf(*record, std::string(input) + "_meter"), PackMeters::instrument(q).text())
          << input;
    }
  }
}

TEST(Procedure, ALoadSwitchedByCommandRunsItsWordsWithoutAShell) {
  Bench bench;
  // The space in the name is the point of the test: the quoted path must reach touch as one word.
  // Split at the space, it would name two other files and the check at the end would fail.
  const std::string off = bench.dir.file("load off");
  struct Case {
    std::string offWords;
    Verdict verdict;
    std::string reason;
  };
  // The three rows are a switch that works, one that starts and reports failure, and one that
  // cannot be started. The last two must stop the run before an offset is measured.
  const Case cases[] = {
      {"touch '" + off + "'", Verdict::Pass, ""},
      {"false", Verdict::TesterFault, "the load switch false exited with status 1"},
      {"no-such-switch-here", Verdict::TesterFault,
       "the load switch no-such-switch-here cannot be started"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offWords);
    RecordingHost host;
    const std::size_t madeBefore = bench.session->records().made().size();
    const Product product = bench.product(
        std::string(kOffsets) + "[Fixture]\nLoad=command\nOn=true\nOff=" + c.offWords + "\n");
    // The bench is shared and the first row passes, so without a rework text the later rows would
    // be refused before they reached the load switch.
    const PackRunOutcome out = bench.run(product, {}, "again", host);
    EXPECT_EQ(out.verdict, c.verdict) << out.reason;
    EXPECT_EQ(out.reason.substr(0, c.reason.size()), c.reason) << out.reason;
    if (c.verdict != Verdict::Pass) {
      EXPECT_EQ(bench.session->records().made().size(), madeBefore)
          << "an offset ran with the load on";
    }
  }
  // The file proves that the off command really ran, with its quotes removed.
  EXPECT_TRUE(fs::exists(off));
}

constexpr const char* kFastChemistry = R"([Product]
Name=PK-T
PartNumber=PN-T-01
Device=550_1_10
Chemistry=0315
FastProgramming=1
[Steps]
1=chemistry
2=verify
)";

// The product's setting goes into the plug-in's own settings file, so it is looked at twice: while
// the chemistry step runs it must be 1, and after the run it must be back at 0.
TEST(Procedure, FastProgrammingHoldsForTheRunAlone) {
  Bench bench;
  const std::string ini = bench.folder + "/Plugins/kvCHEM.ini";
  std::string during;
  RecordingHost host;
  host.onStep = [&](const StepProgress& p) {
    // The file is read at the start of the step, when the setting has to be in place already for
    // the plug-in to find it.
    if (p.kind == StepKind::Chemistry && p.state == StepState::Running)
      during = ini::readString("Misc Globals", "FastProgramming", "", ini, 16);
  };
  const PackRunOutcome out = bench.run(bench.product(kFastChemistry), {}, {}, host);
  EXPECT_EQ(out.verdict, Verdict::Pass) << out.reason;
  EXPECT_EQ(during, "1");
  EXPECT_EQ(ini::readString("Misc Globals", "FastProgramming", "", ini, 16), "0");
  ASSERT_FALSE(bench.session->records().made().empty());
  const records::Record& update = bench.session->records().made().front().record;
  EXPECT_EQ(update.operation, "chem-update");
  const auto chemId =
      std::find_if(update.values.begin(), update.values.end(),
                   [](const records::ValueChange& v) { return v.name == "Chem ID"; });
  // Guards the dereference below when the update recorded no Chem ID.
  ASSERT_NE(chemId, update.values.end());
  // The ID is kept as text with its leading zero.
  EXPECT_EQ(chemId->after, "0315");
}

// Takes in whatever products the sample folder holds, so a product added there is tested too,
// against a gauge of the type its Device names.
TEST(Procedure, TheSampleProductsPassOnTheirSampleDevices) {
  for (const auto& entry : stdfs::directory_iterator(std::string(KV_SAMPLE_SOURCE) + "/Products")) {
    SCOPED_TRACE(entry.path().string());
    std::string error;
    const auto product = readProduct(entry.path().string(), error);
    ASSERT_TRUE(product) << error;
    const auto key = parseDeviceKey(product->device);
    ASSERT_TRUE(key);
    Bench bench(gauge(key->first, key->second));
    goodPack(bench.gauge());
    // Close enough for a gauge that has no voltage scale to calibrate.
    sim::HardwareErrors e = bench.gauge().errors();
    // The error shrinks from 3800 * 0.0025 = 9.5 mV to 3800 * 0.0005 = 1.9 mV, since a gauge
    // without a voltage scale keeps whatever error it has.
    e.voltageGain = 0.9995;
    bench.gauge().setErrors(e);
    RecordingHost host;
    const PackRunOutcome out = bench.run(*product, refs(3800, 25, -2000), {}, host);
    EXPECT_EQ(out.verdict, Verdict::Pass) << out.reason;
  }
}

constexpr const char* kImage = R"([Product]
Name=PK-T
PartNumber=PN-T-01
Device=550_1_10
Image=golden.dfi
[Steps]
1=image
)";

// A golden image made from the gauge's own flash, with one row changed: the run writes that
// row back, asked and verified, and leaves the plug-in's settings as they were.
TEST(Procedure, TheImageStepWritesTheProductsImage) {
  Bench bench;
  sim::SimGauge& g = bench.gauge();
  const auto flash = g.flash().image();
  std::string golden(flash.begin(), flash.end());
  // The image file ends in one zero byte that is not part of the flash; the comparison after the
  // run cuts it off again.
  golden.push_back('\0');
  // An exclusive or with a value other than zero changes the byte whatever it held, so the image
  // is sure to differ from the flash.
  golden[120] = static_cast<char>(golden[120] ^ 0x5A);
  // The file must be in place before the run. The product names it without a folder, and it is
  // found beside the products.
  ASSERT_FALSE(fs::writeFileAtomic(bench.folder + "/Products/golden.dfi", golden));
  RecordingHost host;
  const PackRunOutcome out = bench.run(bench.product(kImage), {}, {}, host);
  EXPECT_EQ(out.verdict, Verdict::Pass) << out.reason;
  const auto after = g.flash().image();
  EXPECT_EQ(std::string(after.begin(), after.end()), golden.substr(0, golden.size() - 1));
  ASSERT_EQ(bench.session->records().made().size(), 1u);
  EXPECT_EQ(bench.session->records().made()[0].record.operation, "dfi-write");
  // The step needs this setting only while it runs, so it must be back at 0 afterwards.
  EXPECT_EQ(ini::readString("Misc Globals", "AdvancedTasks", "",
                            bench.folder + "/Plugins/kvCHEM.ini", 16),
            "0");
  // Answers and file names prepared for the plug-in's dialogs must all be used up; one left over
  // would answer some later, unrelated dialog.
  EXPECT_EQ(bench.dialogs.pendingAnswers(), 0u);
  EXPECT_EQ(bench.dialogs.pendingFiles(), 0u);
}

constexpr const char* kCurrentByHand = R"([Product]
Name=PK-T
PartNumber=PN-T-01
Device=550_1_10
[Steps]
1=pack-current
[Fixture]
Load=ask
[Limits]
CurrentReference=10 %
)";

// The operator applies half the load the reference says: the pack fails, and is told to
// remove the load all the same.
TEST(Procedure, ARunThatStopsUnderLoadHasItRemoved) {
  Bench bench;
  sim::SimGauge& g = bench.gauge();
  RecordingHost host;
  std::vector<std::pair<bool, double>> asked;
  host.onLoad = [&](bool on, std::optional<double> currentMa) {
    // A missing current becomes NAN, which equals nothing, not even itself, so it cannot pass for
    // an expected number below.
    asked.emplace_back(on, currentMa.value_or(NAN));
    sim::Truth t = g.truth();
    // For the -2000 mA asked, the pack draws -1000 mA. The reference is then off by -1000 against
    // a reading of 1000 in size, which is the -100 % in the reason.
    t.currentMa = on ? currentMa.value_or(0) / 2 : 0;
    g.setTruth(t);
    return true;
  };
  const PackRunOutcome out =
      bench.run(bench.product(kCurrentByHand), refs(3800, 25, -2000), {}, host);
  EXPECT_EQ(out.verdict, Verdict::Fail) << out.reason;
  EXPECT_EQ(out.reason.substr(0, 26), "current reference -100 % (") << out.reason;
  // Exactly two requests in this order: the load on at the reference current, then off with 0,
  // though the step failed in between.
  EXPECT_EQ(asked, (std::vector<std::pair<bool, double>>{{true, -2000}, {false, 0}}));
  // The reference check comes before the calibration, so no operation was started.
  EXPECT_TRUE(bench.session->records().made().empty());
}

}  // namespace
}  // namespace kv::app
