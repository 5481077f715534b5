// What happened to one pack: the verdict of its latest run first (or of its latest operation
// when no run names it), its product, chemistry and gauge, the calibration constants in force,
// the references it was calibrated against, every attempt with its operations, and its whole
// history newest first. Numbers show the digits their type holds; the CSV and the JSON keep the
// stored texts exactly.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "dashboard/html.h"
#include "dashboard/local_days.h"
#include "dashboard/pages.h"
#include "gauge/cal_constants.h"
#include "gauge/f4.h"
#include "records/passport.h"
#include "records/record_csv.h"
#include "records/record_json.h"

namespace kv::dashboard {
namespace {

using records::PackRun;
using records::Record;

// Both are UTF-8 bytes, not HTML entities, since they pass through `escapeHtml` with the text
// around them, where an entity's ampersand would itself be escaped.
const char kArrow[] = " \xE2\x86\x92 ";  // →
const char kNone[] = "\xE2\x80\x93";     // –

// ---- Numbers at the precision of their type ----

std::optional<gauge::DFType> constantType(const std::string& name) {
  // Compares without regard to case. With both ends given, std::equal also demands equal lengths,
  // so a name that merely begins like a known one does not match.
  const auto same = [&](const char* known) {
    return std::equal(name.begin(), name.end(), known,
                      known + std::char_traits<char>::length(known), [](char a, char b) {
                        // tolower is undefined for negative values, which a plain char outside
                        // ASCII may have.
                        return std::tolower(static_cast<unsigned char>(a)) ==
                               std::tolower(static_cast<unsigned char>(b));
                      });
  };
  for (const gauge::CalConstant& c : gauge::calConstants())
    if (same(c.name)) return c.type;
  return std::nullopt;
}

// The whole text must be one finite number: "3.5" is read, "3.5 mV" gives nothing. from_chars
// ignores the locale, so the decimal sign is a point on every server.
std::optional<double> readNumber(std::string_view text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return {};
  return v;
}

// The shortest decimal the gauge stores as the same four bytes. A float holds the same 24-bit
// mantissa, so its shortest text nearly always is that; the gauge's own encoding decides.
std::string shortestF4(double value, const std::array<uint8_t, 4>& stored) {
  // Seventeen significant digits tell any two doubles apart, so the last pass reads back as
  // `value` itself.
  constexpr int kMostDigits = 17;
  char buf[64];
  // Tests a candidate by the round trip: the text in `buf` is read as a double, encoded for the
  // gauge and compared with the stored bytes. An encoding that yields nothing compares unequal.
  const auto holds = [&](const char* end) {
    const auto back = readNumber(std::string_view(buf, static_cast<size_t>(end - buf)));
    return back && gauge::encodeF4(*back) == stored;
  };
  const auto asFloat = std::to_chars(buf, buf + sizeof buf, static_cast<float>(value));
  if (asFloat.ec == std::errc() && holds(asFloat.ptr)) return std::string(buf, asFloat.ptr);
  // Reached when the float's text does not encode to the same bytes. Counting up from one digit
  // makes the first text that holds also the one with the fewest digits.
  for (int digits = 1; digits <= kMostDigits; ++digits) {
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
    if (r.ec == std::errc() && holds(r.ptr)) return std::string(buf, r.ptr);
  }
  return records::numberText(value);
}

// A gauge float's stored text ("0.9611999988555908", maybe with a note after it: "... (not read
// back)") with the digits the float holds; any other text as it is.
std::string f4Text(const std::string& text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A text that does not start with a number, or whose number is out of range or not finite, is
  // shown unchanged, as is one that `encodeF4` gives no bytes for.
  if (ec != std::errc() || !std::isfinite(v) || end == text.data()) return text;
  const auto stored = gauge::encodeF4(v);
  if (!stored) return text;
  // Only the number is rewritten; whatever followed it is put back. "0.9611999988555908 (not read
  // back)" becomes "0.9612 (not read back)" when 0.9612 encodes to the same bytes.
  return shortestF4(v, *stored) + std::string(end, text.data() + text.size());
}

// A constant's value as the page shows it. Its type is the gauge's calibration table's (the
// table the calibration read the rows with), found by the name the record gives it: floats to
// their digits, integers and every other text as stored.
std::string shownValue(const std::string& name, const std::string& text) {
  const auto type = constantType(name);
  // A name missing from the table has no type, which compares unequal to F4, so its text stays as
  // stored.
  return type == gauge::DFType::F4 ? f4Text(text) : text;
}

// A measured or checked number: a constant's by its type, any other at a double's precision.
std::string shownNumber(const std::string& name, double value) {
  return shownValue(name, records::numberText(value));
}

// ---- Small pieces of HTML ----

std::string tag(const char* name, const char* cls, const std::string& html) {
  return "<" + std::string(name) + " class=\"" + cls + "\">" + html + "</" + name + ">";
}
// Takes plain text and escapes it here. Text that is already escaped must go through `tag` or
// `listCell` instead, or its entities would show up literally.
std::string td(const char* cls, const std::string& text) {
  return tag("td", cls, escapeHtml(text));
}

// Items must arrive escaped. No items give an empty string rather than an empty list element,
// which lets `facts` drop the whole row and lets cells stay blank.
std::string list(const std::vector<std::string>& itemsHtml, const char* kind = "ul",
                 const char* cls = nullptr) {
  if (itemsHtml.empty()) return "";
  std::string s = "<" + std::string(kind) + (cls ? " class=\"" + std::string(cls) + "\">" : ">");
  for (const auto& i : itemsHtml) s += "<li>" + i + "</li>";
  return s + "</" + kind + ">";
}

// One label with its value; `html` must already be escaped, since `facts` writes it as it is.
struct Fact {
  const char* label;
  const char* cls;
  std::string html;
};
std::string facts(const std::vector<Fact>& all) {
  std::string s = "<dl class=\"facts\">";
  // A fact with an empty value is left out together with its label. Callers rely on this for
  // optional facts: they pass "" instead of testing first, as with a run that has no rework.
  for (const Fact& f : all)
    if (!f.html.empty())
      s += "<dt>" + std::string(f.label) + "</dt><dd class=\"" + f.cls + "\">" + f.html + "</dd>";
  return s + "</dl>\n";
}

// These build both the `id` of a row or article and the `href` that points to it, so the links
// hold only while both sides use them. The prefixes keep an operation and a run apart even if they
// had the same UUID.
std::string opAnchor(const std::string& uuid) { return "op-" + uuid; }
std::string runAnchor(const std::string& uuid) { return "run-" + uuid; }

// ---- Verdicts ----

struct VerdictShown {
  const char* verdict;  // as stored
  const char* heading;
};
constexpr VerdictShown kVerdicts[] = {
    {.verdict = "pass", .heading = "Passed"},
    {.verdict = "fail", .heading = "Failed"},
    {.verdict = "tester-fault", .heading = "Tester fault"},
};

// A verdict outside the table is shown as stored, so callers must escape the result.
std::string verdictHeading(const std::string& verdict) {
  for (const VerdictShown& v : kVerdicts)
    if (verdict == v.verdict) return v.heading;
  return verdict.empty() ? "No verdict" : verdict;
}

// A class from a stored verdict: its letters, digits and dashes.
std::string verdictClass(const std::string& verdict) {
  std::string s = "verdict-";
  // Dropping all else keeps the result a single class name: a space would start a second class and
  // a quote would end the attribute. "tester-fault" gives "verdict-tester-fault".
  for (char c : verdict)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') s += c;
  return s;
}

std::string productText(const PackRun& r) {
  if (r.partNumber.empty()) return r.product;
  return r.product + ", part number " + r.partNumber;
}

std::string fromRun(const PackRun& r) {
  return "<section id=\"verdict\" class=\"verdict " + verdictClass(r.verdict) +
         "\" data-from=\"runs\">\n<h2>" + escapeHtml(verdictHeading(r.verdict)) + "</h2>\n" +
         (r.reason.empty() ? "" : "<p class=\"reason\">" + escapeHtml(r.reason) + "</p>\n") +
         facts({{"Product", "product", escapeHtml(productText(r))},
                {"Station", "station", escapeHtml(r.station)},
                {"Operator", "operator", escapeHtml(r.operatorName)},
                {"Time", "time", escapeHtml(localDateTime(r.started))},
                {"Attempt", "attempt", std::to_string(r.attempt)},
                {"Rework", "rework", escapeHtml(r.rework)}}) +
         "<p class=\"source\">From the pack procedure's latest run on this pack.</p>\n</section>\n";
}

// The verdict when the passport has no latest run. An empty `runsError` means the runs were read
// and none fits; otherwise the section says why they could not be read, so that a store failure
// does not look like a pack without runs.
std::string fromOperation(const Record& r, const std::string& runsError) {
  const std::string why = runsError.empty() ? "no run of a product's procedure names this pack"
                                            : "its pack runs could not be read: " + runsError;
  return "<section id=\"verdict\" class=\"verdict " +
         std::string(r.success ? "verdict-pass" : "verdict-fail") +
         "\" data-from=\"operations\">\n<h2>" + "Last operation " +
         (r.success ? "passed" : "failed") + "</h2>\n" +
         (r.success ? "" : "<p class=\"reason\">" + escapeHtml(r.message) + "</p>\n") +
         facts({{"Operation", "operation", escapeHtml(r.operation)},
                {"Status", "status", r.success ? "" : std::to_string(r.status)},
                {"Station", "station", escapeHtml(r.station)},
                {"Operator", "operator", escapeHtml(r.operatorName)},
                {"Time", "time", escapeHtml(localDateTime(r.started))}}) +
         "<p class=\"source\">From the operations: " + escapeHtml(why) + ".</p>\n</section>\n";
}

// ---- The pack: product, gauge, chemistry, constants ----

std::string cellsText(const records::KnownChemistry& c) {
  std::vector<std::string> cells;
  for (const auto& cell : c.cells)
    cells.push_back(escapeHtml(cell.maker.empty() ? cell.model : cell.maker + " " + cell.model));
  return list(cells);
}

// Works from the latest state the passport gives: without a chemistry write there is only a note,
// and with one the ID and the write are shown even if description and cells cannot be found.
std::string chemistryHtml(const records::Passport& p) {
  const Record* w = p.chemistryWrite;
  if (!w) return "<p class=\"note\">No chemistry write that succeeded names this pack.</p>\n";
  std::string note;
  // Tells two gaps apart: no list to look in, and a list that lacks this ID. The second is claimed
  // only when a list was given.
  if (!p.listed)
    note =
        "The records hold a chemistry's ID only, and no chemistry list is at hand to find its "
        "description and cells in.";
  else if (!p.known)
    note = "The chemistry list names no chemistry with this ID.";
  const std::string written = w->operation + " at " + w->station + ", " +
                              localDateTime(w->started) + ", checksum " +
                              (p.chemistryVerified ? "verified" : "not verified");
  return facts({{"Chem ID", "chem-id", escapeHtml(p.chemId.empty() ? kNone : p.chemId)},
                {"Description", "description", p.known ? escapeHtml(p.known->description) : ""},
                {"Cells", "cells", p.known ? cellsText(*p.known) : ""},
                {"Written", "written", escapeHtml(written)}}) +
         (note.empty() ? "" : "<p class=\"note\">" + escapeHtml(note) + "</p>\n");
}

std::string packHtml(const records::Passport& p) {
  std::string product = "not recorded: no pack run names this pack";
  if (p.latest) product = productText(*p.latest);
  // Stays empty when the passport has no gauge, and `facts` then drops the line; a missing product
  // is spelled out instead.
  std::string gauge;
  if (p.gauge)
    gauge = "device type " + p.gauge->deviceType + ", firmware " + p.gauge->firmware + ", target " +
            p.gauge->targetKey;
  return "<section id=\"pack\">\n<h2>Pack</h2>\n" +
         facts(
             {{"Product", "product", escapeHtml(product)}, {"Gauge", "gauge", escapeHtml(gauge)}}) +
         "<h3>Chemistry</h3>\n<div id=\"chemistry\">" + chemistryHtml(p) + "</div>\n</section>\n";
}

std::string constantsHtml(const records::Passport& p) {
  if (p.constants.empty()) return "";
  std::string rows;
  for (const auto& c : p.constants) {
    // May be null, when no step changed the constant. Otherwise the cell links to that operation's
    // row in the history.
    const Record* r = c.changedBy;
    rows +=
        "<tr class=\"constant\">" + td("name", c.name) + td("value", shownValue(c.name, c.value)) +
        (r ? "<td class=\"changed-by\"><a href=\"#" + escapeHtml(opAnchor(r->uuid)) + "\">" +
                 escapeHtml(r->operation + ", " + localDateTime(r->started) + ", " + r->station) +
                 "</a></td>"
           : td("changed-by", "no step changed it")) +
        "</tr>\n";
  }
  return "<section id=\"constants\">\n<h2>Calibration constants in force</h2>\n"
         "<table id=\"constants-table\">\n<thead><tr><th>Constant</th><th>Value</th>"
         "<th>Changed by</th></tr></thead>\n<tbody>\n" +
         rows + "</tbody>\n</table>\n</section>\n";
}

// ---- References ----

struct ReferenceShown {
  std::string quantity, value, source, instrument, readAt, usedBy;
};

std::string referenceRows(const std::vector<ReferenceShown>& all) {
  std::string rows;
  for (const auto& r : all)
    rows += "<tr class=\"reference\">" + td("quantity", r.quantity) + td("value", r.value) +
            td("source", r.source) + td("instrument", r.instrument.empty() ? kNone : r.instrument) +
            td("read-at", r.readAt.empty() ? kNone : localDateTime(r.readAt)) +
            td("used-by", r.usedBy) + "</tr>\n";
  return rows;
}

std::string referenceTable(const char* cls, const std::vector<ReferenceShown>& all) {
  return "<table class=\"" + std::string(cls) +
         "\">\n<thead><tr><th>Quantity</th><th>Value</th><th>Source</th><th>Instrument</th>"
         "<th>Read at</th><th>Used by</th></tr></thead>\n<tbody>\n" +
         referenceRows(all) + "</tbody>\n</table>\n";
}

std::vector<ReferenceShown> runReferences(const PackRun& run) {
  std::vector<ReferenceShown> out;
  for (const auto& r : run.references)
    out.push_back({r.quantity, records::numberText(r.value) + (r.unit.empty() ? "" : " " + r.unit),
                   r.source, records::instrumentText(r), r.readAt,
                   "attempt " + std::to_string(run.attempt)});
  return out;
}

// A calibration step's inputs for a reference it was given, and where it came from.
struct ReferenceInput {
  const char* input;
  const char* quantity;
  const char* unit;
};
constexpr ReferenceInput kReferenceInputs[] = {
    {.input = "actual_voltage_mv", .quantity = "voltage", .unit = "mV"},
    {.input = "actual_temperature_c", .quantity = "temperature", .unit = "degC"},
    {.input = "actual_current_ma", .quantity = "current", .unit = "mA"},
};

std::string inputOf(const Record& r, const std::string& name) {
  for (const auto& in : r.inputs)
    if (in.name == name) return in.value;
  return "";
}

// Needed beside `inputOf`, which returns "" both for an input that is absent and for one that is
// stored empty.
bool hasInput(const Record& r, const std::string& name) {
  return std::any_of(r.inputs.begin(), r.inputs.end(),
                     [&](const records::Input& in) { return in.name == name; });
}

// Gives one entry for each known reference input the step has, in the order of the table, and none
// for a step that was given no reference. An input "actual_current_ma" of "1000" yields the
// quantity "current" with the value "1000 mA".
std::vector<ReferenceShown> recordReferences(const Record& r) {
  std::vector<ReferenceShown> out;
  for (const ReferenceInput& k : kReferenceInputs) {
    const std::string in = k.input;
    if (!hasInput(r, in)) continue;
    const std::string source = inputOf(r, in + "_source");
    out.push_back({k.quantity, inputOf(r, in) + " " + k.unit, source.empty() ? kNone : source,
                   inputOf(r, in + "_meter"), inputOf(r, in + "_read_at"),
                   r.operation + ", " + localDateTime(r.started)});
  }
  return out;
}

// The references in force: the latest run's, or with none each quantity's latest calibration
// step's.
std::string referencesHtml(const std::vector<PackRun>& runs, const std::vector<Record>& newest) {
  std::vector<ReferenceShown> shown;
  const char* from = "";
  // The latest run counts only if it has references of its own. If it has none, older runs are not
  // searched; the calibration steps are used instead.
  if (!runs.empty() && !runs.front().references.empty()) {
    shown = runReferences(runs.front());
    from = "The latest run's references.";
  } else {
    std::set<std::string> seen;
    // Relies on the records being newest first: the first reference met for a quantity is its
    // latest, and `insert` refuses the later ones. Voltage and temperature may thus come from
    // different steps.
    for (const Record& r : newest)
      for (auto& ref : recordReferences(r))
        if (seen.insert(ref.quantity).second) shown.push_back(std::move(ref));
    from = "Each quantity's latest calibration step's reference.";
  }
  if (shown.empty()) return "";
  return "<section id=\"references\">\n<h2>References</h2>\n<p class=\"source\">" +
         std::string(from) + "</p>\n" + referenceTable("references", shown) + "</section>\n";
}

// ---- Attempts ----

std::string limitsText(const records::Measurement& m) {
  // Either limit may be missing, so the case with both is tested first. Limits are shown by the
  // same rule as the measured value, which keeps their digits comparable.
  if (m.low && m.high) return shownNumber(m.name, *m.low) + " to " + shownNumber(m.name, *m.high);
  if (m.low) return "at least " + shownNumber(m.name, *m.low);
  if (m.high) return "at most " + shownNumber(m.name, *m.high);
  return kNone;
}

std::string measurementsHtml(const PackRun& run) {
  if (run.measurements.empty()) return "";
  std::string rows;
  for (const auto& m : run.measurements)
    rows += "<tr class=\"measurement\">" + td("name", m.name) +
            td("value", shownNumber(m.name, m.value) + (m.unit.empty() ? "" : " " + m.unit)) +
            td("limits", limitsText(m)) + td("outcome", m.passed ? "passed" : "failed") + "</tr>\n";
  return "<table class=\"measurements\">\n<thead><tr><th>Measured</th><th>Value</th>"
         "<th>Limits</th><th>Outcome</th></tr></thead>\n<tbody>\n" +
         rows + "</tbody>\n</table>\n";
}

using RecordsByUuid = std::map<std::string, const Record*>;

// Lists the operations in the order the run names them. A UUID without a record among this pack's
// stays in the list, marked as missing, so the gap can be seen.
std::string operationsOf(const PackRun& run, const RecordsByUuid& byUuid) {
  std::vector<std::string> items;
  for (const std::string& uuid : run.operations) {
    const auto at = byUuid.find(uuid);
    if (at == byUuid.end()) {
      items.push_back("<span class=\"missing\">" + escapeHtml(uuid) +
                      ": no record of this pack has this UUID</span>");
      continue;
    }
    const Record& r = *at->second;
    items.push_back("<a href=\"#" + escapeHtml(opAnchor(uuid)) + "\">" + escapeHtml(r.operation) +
                    "</a> " + (r.success ? "passed" : "failed"));
  }
  if (items.empty()) return "<p class=\"note\">No operation records.</p>\n";
  return list(items, "ol", "operations") + "\n";
}

std::string runHtml(const PackRun& run, const RecordsByUuid& byUuid) {
  std::string where = localDateTime(run.started) + ", " + run.station + ", " + run.operatorName +
                      ", " + productText(run);
  auto refs = runReferences(run);
  return "<article class=\"run " + verdictClass(run.verdict) + "\" id=\"" +
         escapeHtml(runAnchor(run.uuid)) + "\">\n<h3>Attempt " + std::to_string(run.attempt) +
         ": " + escapeHtml(verdictHeading(run.verdict)) + "</h3>\n<p class=\"run-facts\">" +
         escapeHtml(where) + "</p>\n" +
         (run.reason.empty() ? "" : "<p class=\"reason\">" + escapeHtml(run.reason) + "</p>\n") +
         (run.rework.empty() ? ""
                             : "<p class=\"rework\">Rework: " + escapeHtml(run.rework) + "</p>\n") +
         measurementsHtml(run) + (refs.empty() ? "" : referenceTable("references", refs)) +
         operationsOf(run, byUuid) + "</article>\n";
}

std::string runsHtml(const std::vector<PackRun>& runs, const std::vector<Record>& newest,
                     const RecordsByUuid& byUuid) {
  if (runs.empty()) return "";
  std::string s = "<section id=\"runs\">\n<h2>Attempts</h2>\n<p>" + std::to_string(runs.size()) +
                  (runs.size() == 1 ? " run" : " runs") + ", newest first.</p>\n";
  for (const PackRun& run : runs) s += runHtml(run, byUuid);
  std::set<std::string> inRuns;
  // The UUIDs of all runs are gathered before any record is tested, so a record counts as outside
  // only when not one of the runs names it.
  for (const PackRun& run : runs) inRuns.insert(run.operations.begin(), run.operations.end());
  std::vector<std::string> outside;
  for (const Record& r : newest)
    if (!inRuns.count(r.uuid))
      outside.push_back("<a href=\"#" + escapeHtml(opAnchor(r.uuid)) + "\">" +
                        escapeHtml(r.operation + ", " + localDateTime(r.started)) + "</a> " +
                        (r.success ? "passed" : "failed"));
  if (!outside.empty())
    s += "<section id=\"outside-runs\">\n<h3>Operations in no run</h3>\n" + list(outside) +
         "\n</section>\n";
  return s + "</section>\n";
}

// ---- The history ----

const records::ValueChange* chemId(const Record& r) {
  for (const auto& v : r.values)
    if (v.name == "Chem ID") return &v;
  return nullptr;
}

// The values the operation changed; those it left as they were folded away with their count.
std::string valuesCell(const Record& r) {
  std::vector<std::string> changed, same;
  for (const auto& v : r.values) {
    // Compares the stored texts, not the shown ones, so two texts that differ only beyond the
    // digits on display still count as a change.
    if (v.before != v.after)
      changed.push_back(escapeHtml(v.name + ": " + shownValue(v.name, v.before) + kArrow +
                                   shownValue(v.name, v.after)));
    else
      same.push_back(escapeHtml(v.name + ": " + shownValue(v.name, v.after)));
  }
  std::string s = "<td class=\"values\">" + list(changed);
  if (!same.empty())
    s += "<details class=\"unchanged\"><summary>" + std::to_string(same.size()) +
         " unchanged</summary>" + list(same) + "</details>";
  return s + "</td>";
}

// Unlike `td`, this takes items that are already escaped HTML, because the list tags around them
// must stay tags.
std::string listCell(const char* cls, const std::vector<std::string>& itemsHtml) {
  return tag("td", cls, list(itemsHtml));
}

std::string referencesCell(const Record& r) {
  std::vector<std::string> items;
  for (const auto& ref : recordReferences(r)) {
    // Put together as plain text and escaped once at the end. Instrument and reading time are
    // added only when the step recorded them.
    std::string t = ref.quantity + " " + ref.value + ", " + ref.source;
    if (!ref.instrument.empty()) t += ", " + ref.instrument;
    if (!ref.readAt.empty()) t += ", read " + localDateTime(ref.readAt);
    items.push_back(escapeHtml(t));
  }
  return listCell("references", items);
}

// The attempt that contains the operation, as a link to its article, or a dash when no run names
// it.
std::string runCell(const Record& r, const std::map<std::string, const PackRun*>& runOf) {
  const auto at = runOf.find(r.uuid);
  if (at == runOf.end()) return td("run", kNone);
  return "<td class=\"run\"><a href=\"#" + escapeHtml(runAnchor(at->second->uuid)) + "\">attempt " +
         std::to_string(at->second->attempt) + "</a></td>";
}

// The row's `id` is the target of the links from the constants, the attempts and the operations in
// no run, so it must come from `opAnchor`.
std::string row(const Record& r, const std::map<std::string, const PackRun*>& runOf) {
  const auto* chem = chemId(r);
  std::vector<std::string> verifies;
  for (const auto& v : r.verifies)
    verifies.push_back(escapeHtml(v.name + ": " + (v.passed ? "passed" : "failed")));
  return "<tr class=\"record\" data-uuid=\"" + escapeHtml(r.uuid) + "\" id=\"" +
         escapeHtml(opAnchor(r.uuid)) + "\">" + td("operation", r.operation) +
         td("outcome", r.success ? "passed" : "failed") + td("time", localDateTime(r.started)) +
         td("station", r.station) + td("operator", r.operatorName) + runCell(r, runOf) +
         td("chemistry", chem ? chem->before + kArrow + chem->after : "") + valuesCell(r) +
         referencesCell(r) + listCell("verifies", verifies) +
         td("status", std::to_string(r.status)) + td("message", r.message) + "</tr>\n";
}

std::string historyHtml(const std::string& encoded, const std::vector<PackRun>& runs,
                        const std::vector<Record>& newest) {
  // Returning here also guards `front()` and `back()` below, which need at least one record.
  if (newest.empty()) return "<p class=\"note\">No operation record names this pack.</p>\n";
  // Holds pointers into `runs`, so that vector must not change while the rows are built.
  std::map<std::string, const PackRun*> runOf;
  // Runs come newest first, so this walks from the oldest and lets later assignments overwrite: an
  // operation named by attempts 1 and 2 ends up with attempt 2.
  for (auto run = runs.rbegin(); run != runs.rend(); ++run)  // the newest run that names it wins
    for (const auto& uuid : run->operations) runOf[uuid] = &*run;
  std::string rows;
  for (const auto& r : newest) rows += row(r, runOf);
  return "<section id=\"operations\">\n<h2>Operations</h2>\n<p>" + std::to_string(newest.size()) +
         (newest.size() == 1 ? " record" : " records") + ", first " +
         escapeHtml(localDateTime(newest.back().started)) + ", last " +
         escapeHtml(localDateTime(newest.front().started)) + ". <a id=\"pack-json\" href=\"" +
         escapeHtml("/api/packs/" + encoded) +
         "\">JSON</a></p>\n"
         "<div class=\"table-scroll\">\n<table id=\"history\">\n<thead><tr><th>Operation</th>"
         "<th>Outcome</th><th>Time</th><th>Station</th><th>Operator</th><th>Run</th>"
         "<th>Chem ID</th><th>Values changed</th><th>References</th><th>Verifies</th>"
         "<th>Status</th><th>Message</th></tr></thead>\n<tbody>\n" +
         rows + "</tbody>\n</table>\n</div>\n" + csvLink("/packs/" + encoded + "?format=csv") +
         "</section>\n";
}

// The chemistry list the settings name, when it is there to read.
std::optional<std::vector<records::KnownChemistry>> chemistryList(const std::string& file) {
  std::error_code ec;
  // The overload with an error code reports a path that cannot be examined as no regular file
  // instead of throwing, so the page is still built without the list.
  if (file.empty() || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return records::readChemistryList(file);
}

// The two vectors are held by reference: whoever fills this must keep them alive until the page is
// built.
struct PackFacts {
  const std::vector<Record>& newest;
  const std::vector<PackRun>& runs;
  std::string runsError;
  std::string chemistryList;  // the file, read only for a pack that was given a chemistry
};

std::string html(const std::string& serial, const PackFacts& f) {
  const std::string encoded = percentEncode(serial);
  std::string main = "<h1 id=\"pack-serial\">" + escapeHtml(serial) + "</h1>\n";
  // Past this point at least one of the two lists has an entry; with no runs, that means `newest`
  // has the front record the verdict section reads.
  if (f.newest.empty() && f.runs.empty())
    return pageHtml("Pack", main + "<p id=\"error\">No record names this pack.</p>\n");
  // The first pass has no chemistry list and serves to find the pack's chemistry ID. Only if there
  // is one is the file read and the passport made again with the list.
  records::Passport p = records::passportOf(serial, f.runs, f.newest, nullptr);
  // Declared outside the condition so that it lives as long as `p`, which was made from it.
  std::optional<std::vector<records::KnownChemistry>> list;
  if (!p.chemId.empty() && (list = chemistryList(f.chemistryList)))
    p = records::passportOf(serial, f.runs, f.newest, &*list);
  RecordsByUuid byUuid;
  // emplace keeps the first entry for a key, so if a UUID occurred twice the newer record would be
  // the one linked.
  for (const Record& r : f.newest) byUuid.emplace(r.uuid, &r);
  main += p.latest ? fromRun(*p.latest) : fromOperation(f.newest.front(), f.runsError);
  main += packHtml(p) + constantsHtml(p) + referencesHtml(f.runs, f.newest) +
          runsHtml(f.runs, f.newest, byUuid) + historyHtml(encoded, f.runs, f.newest);
  return pageHtml("Pack " + serial, main);
}

// A name for the download made of the serial's harmless characters.
std::string fileNameOf(const std::string& serial) {
  std::string s;
  // Works byte by byte: "A/7" gives "pack-A_7.csv". Different serials can therefore share a file
  // name.
  for (char c : serial)
    s += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  return "pack-" + s + ".csv";
}

}  // namespace

// Refuses an empty serial and one with control characters, DEL included. The length is counted in
// characters, not bytes, so a serial of 128 accented letters still passes.
bool validSerial(const std::string& serial) {
  if (serial.empty()) return false;
  size_t characters = 0;
  for (char c : serial) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "é" is C3 A9, of which
    // only C3 adds one.
    characters += (u & 0xC0) != 0x80;
  }
  return characters <= 128;
}

// Checks the serial before the store is asked, then answers in the requested form. A failed query
// for the operations ends the request, while a failed query for the runs only changes what the
// HTML page says.
Response packPage(const PageInput& in, const std::string& serial) {
  if (!validSerial(serial))
    return failure(in.form, 400, "a pack serial is printable text of up to 128 characters");
  std::string error;
  records::Filter f;
  f.pack = serial;
  const auto newest = in.store.query(f, error);
  if (!newest) return storeUnavailable(in.form, error);
  if (in.form != Form::Html) {
    // CSV and JSON carry operation records only, so a pack known just from runs gets a 404 here,
    // though its HTML page answers 200.
    if (newest->empty()) return failure(in.form, 404, "no record names the pack " + serial);
    if (in.form == Form::Csv) return csvAnswer(fileNameOf(serial), records::recordsCsv(*newest));
    return jsonAnswer(200, records::packHistoryJson(serial, *newest));
  }
  // A store that cannot give the runs still shows the operations, saying why.
  std::string runsError;
  auto runs = in.store.packRuns({.pack = serial}, runsError);
  // An empty list stands in for the failed read, so the dereferences below hold; `runsError`
  // carries the reason to the page.
  if (!runs) runs.emplace();
  // Refers to `newest` and `runs`, which live until this function returns, after the page text has
  // been made.
  const PackFacts facts{*newest, *runs, runsError, in.settings.chemistryList};
  const int status = newest->empty() && runs->empty() ? 404 : 200;
  return htmlAnswer(status, html(serial, facts));
}

}  // namespace kv::dashboard
