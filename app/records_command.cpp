/*
 * Turns the command's words into options, opens the store of the host folder they name and prints
 * what it holds. runRecords is the way in: it parses, checks the folder, opens the store and then
 * takes one route, which is the outbox, the summary, a streamed listing, or a pack's passport with
 * its records. Dates are brought to a single text form while parsing, so that they can be compared
 * as text. The streamed table and recordsTable share their row and width helpers and so come out
 * alike. Results go to out, reasons to err, and the return value is the exit status.
 */
#include "app/records_command.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "app/options.h"
#include "platform/cli/command_line.h"
#include "platform/fs/files.h"
#include "platform/text/escape.h"
#include "records/outbox_store.h"
#include "records/record_csv.h"
#include "records/record_json.h"
#include "records/utf8_text.h"
#include "station/host_folder.h"
#include "station/station_records.h"

namespace kv::app {
namespace {

const char kUsage[] =
    "usage: kvvalmo records [--host-folder DIR] [--pack SERIAL] [--since DATE] [--until DATE]\n"
    "                       [--op OPERATION] [--station NAME] [--format table|text|csv|json]\n"
    "       kvvalmo records [--host-folder DIR] --summary [--since DATE] [--until DATE]\n"
    "                       [--format table|text|csv|json]\n"
    "       kvvalmo records [--host-folder DIR] --forward | --outbox\n"
    "       kvvalmo records --help | -h\n"
    "  DATE: 2026-12-23, 2026-12-23T20:45 or 2026-12-23T20:45:00[.123][Z], UTC;\n"
    "  --since takes records started at or after it, --until those started before it;\n"
    "  --pack leads with the pack's passport: its latest verdict, its last pass, its chemistry,\n"
    "  its calibration constants with the step that changed each, and its gauge;\n"
    "  --summary counts each station's packs and the line's: passed, failed, tester faults,\n"
    "  first-pass yield, retests and rework;\n"
    "  --forward sends the records waiting in the outbox to the line's server now;\n"
    "  --outbox lists what waits there and what was set aside, with the server's reason\n";

// Reads exactly n decimal digits from position at and accepts a value from lo to hi. The length is
// checked before a character is read, so a position past the end is simply refused. The callers
// ask for at most 4 digits, so v cannot overflow; it may be overwritten even when the answer is
// false.
bool digits(const std::string& s, size_t at, size_t n, int lo, int hi, int& v) {
  if (at + n > s.size()) return false;
  v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return v >= lo && v <= hi;
}

// A field on one line of a table.
std::string oneLine(const std::string& s) { return text::escapeControls(s); }

// Characters, not bytes: a name in UTF-8 takes the columns it shows in.
size_t shownWidth(const std::string& s) {
  // A UTF-8 continuation byte has the top bits 10, so masking it with 0xC0 gives 0x80, and it adds
  // nothing. Ω is CE A9: CE counts, A9 does not, and the width is 1.
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

const char* outcomeOf(const records::Record& r) { return r.success ? "success" : "failure"; }

// Later than any record's start: a summary without --until counts up to now.
constexpr const char* kEndOfTime = "9999-12-31T23:59:59.999Z";
// The chemistries the passport names, in the host folder.
constexpr const char* kChemistryList = "Plugins/Chemistry/Chem.ini";

}  // namespace

// Reads from left to right, with at as the end of what has been understood. "2026-12-23T20:45Z"
// loses its Z, the date takes 10 characters, the time moves at to 16, which is the whole length,
// and the result is "2026-12-23T20:45:00.000Z".
std::optional<std::string> storedDate(const std::string& text) {
  int year, month, day, hour = 0, minute = 0, second = 0, millis = 0;
  std::string t = text;
  if (t.size() > 10 && t.back() == 'Z') t.pop_back();
  // The order of the tests matters: digits refuses a text shorter than 4 and the size test one
  // shorter than 10, so t[4] and t[7] are read only where they exist.
  if (!digits(t, 0, 4, 1, 9999, year) || t.size() < 10 || t[4] != '-' ||
      !digits(t, 5, 2, 1, 12, month) || t[7] != '-' || !digits(t, 8, 2, 1, 31, day))
    return std::nullopt;
  size_t at = 10;
  if (t.size() > at) {
    if (t[at] != 'T' || !digits(t, at + 1, 2, 0, 23, hour) || t.size() < at + 6 ||
        t[at + 3] != ':' || !digits(t, at + 4, 2, 0, 59, minute))
      return std::nullopt;
    at += 6;
    if (t.size() > at) {
      if (t[at] != ':' || !digits(t, at + 1, 2, 0, 59, second)) return std::nullopt;
      at += 3;
      // A fraction needs exactly three digits: .123 passes, .5 is refused here, and .1234 leaves a
      // digit over, which the length test below refuses.
      if (t.size() > at && (t[at] != '.' || !digits(t, at + 1, 3, 0, 999, millis)))
        return std::nullopt;
      if (t.size() > at) at += 4;
    }
    if (t.size() != at) return std::nullopt;
  }
  // Zero-padded fields of fixed width make the order of the texts the order of the times, which
  // the since and until bounds rely on. The 24 characters and their terminator fit in 32.
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, hour,
                minute, second, millis);
  return std::string(out);
}

namespace {

bool setDate(std::string records::Filter::*bound, RecordsOptions& o, const std::string& v,
             std::string& error) {
  auto date = storedDate(v);
  if (!date) {
    error = "a date such as 2026-12-23 or 2026-12-23T20:45:00, not " + v;
    return false;
  }
  o.filter.*bound = *date;
  return true;
}

template <std::string records::Filter::*field>
bool setFilter(RecordsOptions& o, const std::string& v, std::string&) {
  o.filter.*field = v;
  return true;
}

template <bool RecordsOptions::*flag>
bool set(RecordsOptions& o, const std::string&, std::string&) {
  return o.*flag = true;
}

struct FormatName {
  const char* name;
  RecordsOptions::Format format;
};

// Both table and text select the aligned table. The refusal in setFormat is built from these rows
// in this order, so a format added here shows up there by itself.
const FormatName kFormats[] = {
    {"table", RecordsOptions::Format::Table},
    {"text", RecordsOptions::Format::Table},
    {"csv", RecordsOptions::Format::Csv},
    {"json", RecordsOptions::Format::Json},
};

bool setFormat(RecordsOptions& o, const std::string& v, std::string& error) {
  for (const auto& f : kFormats)
    if (v == f.name) {
      o.format = f.format;
      return true;
    }
  // Joins the names with commas and a final "or": for xml the reason reads "table, text, csv or
  // json, not xml".
  std::string names;
  for (size_t i = 0; i < std::size(kFormats); ++i)
    names += std::string(i == 0                        ? ""
                         : i + 1 < std::size(kFormats) ? ", "
                                                       : " or ") +
             kFormats[i].name;
  error = names + ", not " + v;
  return false;
}

// One row per option: its names, a placeholder for its value, empty for a flag, and the function
// that stores it. A function that returns false has put the reason in error.
const std::vector<cli::OptionRow<RecordsOptions>> kRecordsOptions = {
    {{{"h", "help"}, ""}, set<&RecordsOptions::help>},
    {{{"host-folder"}, "DIR"},
     [](RecordsOptions& o, const std::string& v, std::string&) {
       o.hostFolder = v;
       return true;
     }},
    {{{"pack"}, "SERIAL"}, setFilter<&records::Filter::pack>},
    {{{"op"}, "OPERATION"}, setFilter<&records::Filter::operation>},
    {{{"station"}, "NAME"}, setFilter<&records::Filter::station>},
    {{{"since"}, "DATE"},
     [](RecordsOptions& o, const std::string& v, std::string& error) {
       return setDate(&records::Filter::since, o, v, error);
     }},
    {{{"until"}, "DATE"},
     [](RecordsOptions& o, const std::string& v, std::string& error) {
       return setDate(&records::Filter::until, o, v, error);
     }},
    {{{"format"}, "table|csv|json"}, setFormat},
    {{{"forward"}, ""}, set<&RecordsOptions::forward>},
    {{{"outbox"}, ""}, set<&RecordsOptions::outbox>},
    {{{"summary"}, ""}, set<&RecordsOptions::summary>},
};

}  // namespace

std::optional<RecordsOptions> parseRecordsOptions(const std::vector<std::string>& args,
                                                  std::string& error) {
  RecordsOptions o;
  o.hostFolder = defaultHostFolder();
  const auto line = cli::parseInto(kRecordsOptions, args, o, error);
  if (!line) return std::nullopt;
  if (!line->words.empty()) {
    error = "unknown option " + line->words.front();
    return std::nullopt;
  }
  // Checked once all words are parsed, so it does not matter whether --summary or --pack comes
  // first.
  if (o.summary &&
      !(o.filter.pack.empty() && o.filter.operation.empty() && o.filter.station.empty())) {
    error = "--summary counts the whole line: it takes --since and --until only";
    return std::nullopt;
  }
  return o;
}

namespace {

using Row = std::vector<std::string>;

// Each column as wide as its widest cell so far.
void widen(std::vector<size_t>& width, const Row& row) {
  // Widths only grow, so rows can be measured in any order and may differ in length; a new column
  // starts at 0.
  width.resize(std::max(width.size(), row.size()), 0);
  for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], shownWidth(row[c]));
}

// A row in columns two blanks apart.
std::string tableLine(const Row& row, const std::vector<size_t>& width) {
  std::string line;
  for (size_t c = 0; c < row.size(); ++c) {
    line += row[c];
    // With a width of 9 and a cell of 6 the padding is 3 + 2 = 5 blanks. A cell wider than its
    // column still gets two blanks; without the max the unsigned subtraction would wrap round to a
    // huge count. That can come up in streamRecords if the store gains a wider record between its
    // two reads.
    if (c + 1 < row.size())
      line += std::string(std::max(width[c], shownWidth(row[c])) - shownWidth(row[c]) + 2, ' ');
  }
  // Drops trailing blanks, such as those before an empty last cell. A line of nothing but blanks
  // becomes a bare newline, because npos + 1 is 0.
  return line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
}

// Rows in columns two blanks apart, the first row the header.
std::string alignedTable(const std::vector<Row>& rows) {
  std::vector<size_t> width;
  for (const auto& row : rows) widen(width, row);
  std::string s;
  for (const auto& row : rows) s += tableLine(row, width);
  return s;
}

const Row kRecordsHeader = {"started", "station", "pack",   "operation",
                            "outcome", "status",  "message"};

Row recordRow(const records::Record& r) {
  return {r.started,    oneLine(r.station),       oneLine(r.pack),   oneLine(r.operation),
          outcomeOf(r), std::to_string(r.status), oneLine(r.message)};
}

// The yield as the dashboard shows it: "95.0 %", an en dash with no packs.
std::string yieldText(const records::StationYield& y) {
  const auto fpy = records::line_yield::firstPassYield(y);
  if (!fpy) return "\xE2\x80\x93";
  char out[16];
  std::snprintf(out, sizeof out, "%.1f %%", 100.0 * *fpy);
  return out;
}

// The name the line's total goes by in a table.
constexpr const char* kLineRow = "(line)";

// One list of columns drives the table, the CSV and the JSON, so the three agree on order and on
// what they count. The yield has no count to point to, and each output asks firstPassYield for it.
struct SummaryColumn {
  const char* header;  // the table's, and the CSV's and JSON's name after it
  const char* name;
  int64_t records::StationYield::*count;  // none: the yield
};

const SummaryColumn kSummaryColumns[] = {
    {"packs", "packs", &records::StationYield::packs},
    {"passed", "passed", &records::StationYield::passed},
    {"failed", "failed", &records::StationYield::failed},
    {"tester faults", "tester_faults", &records::StationYield::testerFaults},
    {"first-pass yield", "first_pass_yield", nullptr},
    {"retests", "retests", &records::StationYield::retests},
    {"rework", "rework", &records::StationYield::rework},
};

std::vector<std::string> summaryRow(const std::string& name, const records::StationYield& y) {
  std::vector<std::string> row{name};
  for (const auto& c : kSummaryColumns)
    row.push_back(c.count ? std::to_string(y.*c.count) : yieldText(y));
  return row;
}

// With names true the header takes the CSV names and stations stay as recorded, since their
// escaping is left to csvCell. Otherwise control characters are escaped, which keeps a station on
// one line. The line's total is added even when there are no stations.
std::vector<std::vector<std::string>> summaryRows(const records::line_yield::LineTable& t,
                                                  bool names) {
  std::vector<std::string> header{"station"};
  for (const auto& c : kSummaryColumns) header.push_back(names ? c.name : c.header);
  std::vector<std::vector<std::string>> rows{header};
  for (const auto& s : t.stations)
    rows.push_back(summaryRow(names ? s.counts.station : oneLine(s.counts.station), s.counts));
  rows.push_back(summaryRow(kLineRow, t.line));
  return rows;
}

std::string summaryCsv(const records::line_yield::LineTable& t) {
  std::string out;
  bool header = true;
  for (const auto& row : summaryRows(t, true)) {
    for (size_t c = 0; c < row.size(); ++c) {
      // Cell 0 is the station, so cell c belongs to kSummaryColumns[c - 1]. Only a count below the
      // header is marked as a number; the yield is text such as "50.0 %".
      const bool number = !header && c > 0 && kSummaryColumns[c - 1].count;
      out += (c == 0 ? "" : ",") + records::csvCell(row[c], number);
    }
    out += "\n";
    header = false;
  }
  return out;
}

records::Json yieldJson(const records::StationYield& y) {
  records::Json o = records::Json::object();
  // The line's total carries no station name, so its object goes without this member.
  if (!y.station.empty()) o["station"] = y.station;
  for (const auto& c : kSummaryColumns) {
    if (c.count) {
      o[c.name] = y.*c.count;
      continue;
    }
    // The column without a count writes two members: the number of first passes, and the yield as
    // a fraction, or null when there is none. One first pass out of 2 packs gives 1 and 0.5.
    o["first_pass"] = y.firstPass;
    const auto fpy = records::line_yield::firstPassYield(y);
    o[c.name] = fpy ? records::Json(*fpy) : records::Json(nullptr);
  }
  return o;
}

std::string summaryJson(const std::string& since, const std::string& until,
                        const records::line_yield::LineTable& t) {
  records::Json stations = records::Json::array();
  for (const auto& s : t.stations) stations.push_back(yieldJson(s.counts));
  return records::jsonText({{"since", since},
                            {"until", until},
                            {"stations", std::move(stations)},
                            {"line", yieldJson(t.line)}});
}

}  // namespace

std::string recordsTable(const std::vector<records::Record>& newest) {
  std::vector<Row> rows{kRecordsHeader};
  for (const auto& r : newest) rows.push_back(recordRow(r));
  return alignedTable(rows);
}

std::string summaryTable(const records::line_yield::LineTable& t) {
  return alignedTable(summaryRows(t, false));
}

// Verdict, last pass, chemistry and gauge each have a line even when there is nothing to tell,
// such as "last pass: none"; constants and instruments have a line for each entry and no line when
// empty. Serials, stations, makers and reasons go through oneLine, so that a line break inside one
// does not split its line.
std::string passportText(const records::Passport& p) {
  std::string s = "pack " + oneLine(p.pack) + "\n";
  s += "verdict: " +
       (p.latest ? p.latest->verdict +
                       (p.latest->reason.empty() ? "" : " (" + oneLine(p.latest->reason) + ")")
                 : std::string("none, no pack run")) +
       "\n";
  if (const auto* r = p.lastPass)
    s += "last pass: " + oneLine(r->product) + " " + oneLine(r->partNumber) + " on " + r->ended +
         " at site " + oneLine(r->site) + ", line " + oneLine(r->line) + ", station " +
         oneLine(r->station) + " (attempt " + std::to_string(r->attempt) + ")\n";
  else
    s += "last pass: none\n";
  if (!p.chemistryWrite) {
    s += "chemistry: none\n";
  } else {
    s += "chemistry: " + (p.chemId.empty() ? std::string("no ID") : oneLine(p.chemId));
    if (p.known) {
      s += " " + oneLine(p.known->description) + ", cells";
      for (size_t i = 0; i < p.known->cells.size(); ++i)
        s += std::string(i == 0 ? " " : "; ") + oneLine(p.known->cells[i].maker) + " " +
             oneLine(p.known->cells[i].model);
    } else if (p.listed) {
      s += " (not in the chemistry list)";
    }
    s += std::string(p.chemistryVerified ? ", verified" : ", not verified") + " by " +
         p.chemistryWrite->operation + " on " + p.chemistryWrite->started + "\n";
  }
  for (const auto& c : p.constants)
    s += "constant " + oneLine(c.name) + " = " + oneLine(c.value) +
         (c.changedBy ? ", changed by " + c.changedBy->operation + " on " + c.changedBy->started +
                            " at " + oneLine(c.changedBy->station)
                      : std::string(", changed by no step")) +
         "\n";
  if (const auto* g = p.gauge)
    s += "gauge: device type " + oneLine(g->deviceType) + ", firmware " + oneLine(g->firmware) +
         "\n";
  else
    s += "gauge: none\n";
  for (const auto& u : p.instruments) {
    std::string quantities;
    for (const auto& q : u.quantities) quantities += (quantities.empty() ? "" : ", ") + q;
    s += "instrument " + oneLine(u.instrument) + " for " + quantities + ", last used on " +
         u.lastUsed + "\n";
  }
  return s;
}

namespace {

// The outbox's records to the line's server now: how many went and how many still wait, and
// why they wait. 0 once none waits.
int forwardOutbox(records::RecordStore& store, const std::string& hostFolder, std::ostream& out,
                  std::ostream& err) {
  auto* box = dynamic_cast<records::OutboxStore*>(&store);
  if (!box) {
    out << "forwarded 0, waiting 0: the records of " << hostFolder
        << " are kept in its own record file, with no outbox\n";
    return 0;
  }
  // Counted before and after, because forward returns a reason and not a number. A count below 0
  // means the outbox could not be read, and then no figures are printed. Going from 3 waiting to 1
  // gives "forwarded 2, waiting 1" and exit status 1.
  const int64_t before = box->waiting();
  const std::string why = box->forward();
  const int64_t after = box->waiting();
  if (before < 0 || after < 0) {
    err << "kvvalmo records: " << (why.empty() ? box->outboxError() : why) << "\n";
    return 1;
  }
  // Records added by another process meanwhile can make the second count the larger one, so the
  // difference is held at 0.
  out << "forwarded " << std::max<int64_t>(before - after, 0) << ", waiting " << after << "\n";
  if (after == 0) return 0;
  err << "kvvalmo records: " << after << " still waiting: " << why << "\n";
  return 1;
}

// A text on one line of a listing, any byte that is not UTF-8 as \xNN.
std::string shownText(const std::string& s) {
  constexpr size_t kLongestCharacter = 4;
  std::string out;
  // Tries slices of 1 to 4 bytes from i and takes the shortest that is valid UTF-8. If none is,
  // the one byte at i becomes \xNN and the scan goes on with the next: P, FF, 1 gives P\xFF1. At
  // the end of the text substr cuts the slice short, and n still runs out after 4.
  for (size_t i = 0; i < s.size();) {
    size_t n = 1;
    while (n <= kLongestCharacter && !records::notUtf8(s.substr(i, n)).empty()) ++n;
    if (n > kLongestCharacter) {
      char hex[8];
      // A char may be signed: going through uint8_t keeps the byte FF at two digits, where a
      // direct widening would give FFFFFFFF, too long for the buffer.
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<uint8_t>(s[i])));
      out += hex;
      n = 1;
    } else {
      out += s.substr(i, n);
    }
    i += n;
  }
  return oneLine(out);
}

// What the outbox holds: the records that wait for the line's server, oldest first, then those
// set aside because the server refused them, each with the server's reason.
int listOutbox(records::RecordStore& store, const std::string& hostFolder, std::ostream& out,
               std::ostream& err) {
  auto* box = dynamic_cast<records::OutboxStore*>(&store);
  if (!box) {
    out << "no outbox: the records of " << hostFolder << " are kept in its own record file\n";
    return 0;
  }
  std::string error;
  // Reading sends nothing: what waits still waits afterwards, even with the server up.
  const auto held = box->contents(error);
  if (!held) {
    err << "kvvalmo records: " << error << "\n";
    return 1;
  }
  out << "waiting " << held->waiting.size() << ", set aside " << held->setAside.size() << "\n";
  const auto line = [&out](const char* state, const records::Record& r) {
    out << state << "  " << r.started << "  " << shownText(r.station) << "  " << shownText(r.pack)
        << "  " << shownText(r.operation) << "  " << r.uuid << "\n";
  };
  for (const auto& r : held->waiting) line("waiting", r);
  for (const auto& a : held->setAside) {
    line("set aside", a.record);
    out << "  set aside " << a.when << ": " << shownText(a.reason) << "\n";
  }
  return 0;
}

// The records as they are read, none held; a store that fails before the first one leaves
// `out` as it was. A table's columns are as wide as their widest cell, so it reads them twice:
// their widths first, then its lines.
bool streamRecords(records::RecordStore& store, const RecordsOptions& o, std::ostream& out,
                   std::string& error) {
  switch (o.format) {
    // The first read keeps one number per column and no rows, so memory does not grow with the
    // number of records. The header is printed only after that read has succeeded.
    case RecordsOptions::Format::Table: {
      std::vector<size_t> width;
      widen(width, kRecordsHeader);
      const auto measure = [&](const records::Record& r) {
        widen(width, recordRow(r));
        return true;
      };
      if (!store.eachRecord(o.filter, measure, error)) return false;
      out << tableLine(kRecordsHeader, width);
      return store.eachRecord(
          o.filter,
          [&](const records::Record& r) {
            out << tableLine(recordRow(r), width);
            return true;
          },
          error);
    }
    case RecordsOptions::Format::Csv: {
      // Tells whether the header line is out. It goes just before the first record, or after the
      // read if there was none, so an empty listing still has its header.
      bool header = false;
      const auto line = [&](const records::Record& r) {
        if (!header) out << records::csvHeaderLine();
        header = true;
        out << records::csvRecordLine(r);
        return true;
      };
      if (!store.eachRecord(o.filter, line, error)) return false;
      if (!header) out << records::csvHeaderLine();
      return true;
    }
    case RecordsOptions::Format::Json: {
      records::RecordsJsonStream json;
      const auto item = [&](const records::Record& r) {
        out << json.add(r);
        return true;
      };
      if (!store.eachRecord(o.filter, item, error)) return false;
      out << json.close();
      return true;
    }
  }
  return true;
}

}  // namespace

int runRecords(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string error;
  auto o = parseRecordsOptions(args, error);
  if (!o) {
    err << cli::refusal("kvvalmo records", error) << "\n";
    return 2;
  }
  if (o->help) {
    out << kUsage;
    return 0;
  }
  // Not a host folder: no store is made where there was none.
  std::string folder = o->hostFolder;
  // File names are appended directly to folder, so it needs the slash. An empty folder is left
  // alone, as a lone slash would turn the current directory into the root.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  if (!fs::exists(folder + "kvValmo.ini")) {
    err << "kvvalmo records: " << folder << "kvValmo.ini is missing: " << o->hostFolder
        << " is not a host folder\n";
    return 1;
  }
  auto store = openStationStore(folder, error);
  if (!store) {
    err << "kvvalmo records: cannot open the record store of " << o->hostFolder << ": " << error
        << "\n";
    return 1;
  }
  // These options are not refused together; the first that applies here wins: --forward, then
  // --outbox, then --summary.
  if (o->forward) return forwardOutbox(*store, o->hostFolder, out, err);
  if (o->outbox) return listOutbox(*store, o->hostFolder, out, err);
  const auto unreadable = [&] {
    err << "kvvalmo records: cannot read the record store of " << o->hostFolder << ": " << error
        << "\n";
    return 1;
  };
  if (o->summary) {
    const std::string since = o->filter.since;
    const std::string until = o->filter.until.empty() ? kEndOfTime : o->filter.until;
    const auto operations = store->stations(since, until, error);
    if (!operations) return unreadable();
    const auto runs = store->packRunYield(since, until, error);
    if (!runs) return unreadable();
    const auto table = records::line_yield::lineTable(*operations, *runs);
    switch (o->format) {
      case RecordsOptions::Format::Table:
        out << summaryTable(table);
        break;
      case RecordsOptions::Format::Csv:
        out << summaryCsv(table);
        break;
      case RecordsOptions::Format::Json:
        out << summaryJson(since, until, table);
        break;
    }
    out.flush();
    return 0;
  }
  // A pack's records are few: its passport is made of them all.
  if (o->filter.pack.empty() || o->format == RecordsOptions::Format::Csv) {
    const bool read = streamRecords(*store, *o, out, error);
    out.flush();
    return read ? 0 : unreadable();
  }
  // From here on everything is read before anything is printed, so a failure of either read leaves
  // out untouched.
  auto found = store->query(o->filter, error);
  if (!found) return unreadable();
  // A pack's passport: its runs as the records are chosen.
  const auto runs = store->packRuns({.pack = o->filter.pack,
                                     .product = "",
                                     .station = o->filter.station,
                                     .since = o->filter.since,
                                     .until = o->filter.until,
                                     .limit = 0},
                                    error);
  if (!runs) return unreadable();
  const auto list = records::readChemistryList(folder + kChemistryList);
  const auto passport = records::passportOf(o->filter.pack, *runs, *found, &list);
  if (o->format == RecordsOptions::Format::Json)
    out << records::packPassportJson(passport, *runs, *found);
  else
    out << passportText(passport) << "\n" << recordsTable(*found);
  out.flush();
  return 0;
}

}  // namespace kv::app
