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
    "                       [--op OPERATION] [--station NAME] [--format table|csv|json]\n"
    "       kvvalmo records [--host-folder DIR] --forward | --outbox\n"
    "       kvvalmo records --help | -h\n"
    "  DATE: 2026-12-23, 2026-12-23T20:45 or 2026-12-23T20:45:00[.123][Z], UTC;\n"
    "  --since takes records started at or after it, --until those started before it;\n"
    "  --forward sends the records waiting in the outbox to the line's server now;\n"
    "  --outbox lists what waits there and what was set aside, with the server's reason\n";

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
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

const char* outcomeOf(const records::Record& r) { return r.success ? "success" : "failure"; }

}  // namespace

std::optional<std::string> storedDate(const std::string& text) {
  int year, month, day, hour = 0, minute = 0, second = 0, millis = 0;
  std::string t = text;
  if (t.size() > 10 && t.back() == 'Z') t.pop_back();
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
      if (t.size() > at && (t[at] != '.' || !digits(t, at + 1, 3, 0, 999, millis)))
        return std::nullopt;
      if (t.size() > at) at += 4;
    }
    if (t.size() != at) return std::nullopt;
  }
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

const FormatName kFormats[] = {
    {"table", RecordsOptions::Format::Table},
    {"csv", RecordsOptions::Format::Csv},
    {"json", RecordsOptions::Format::Json},
};

bool setFormat(RecordsOptions& o, const std::string& v, std::string& error) {
  for (const auto& f : kFormats)
    if (v == f.name) {
      o.format = f.format;
      return true;
    }
  error = "table, csv or json, not " + v;
  return false;
}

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
  return o;
}

std::string recordsTable(const std::vector<records::Record>& newest) {
  std::vector<std::vector<std::string>> rows{
      {"started", "station", "pack", "operation", "outcome", "status", "message"}};
  for (const auto& r : newest)
    rows.push_back({r.started, oneLine(r.station), oneLine(r.pack), oneLine(r.operation),
                    outcomeOf(r), std::to_string(r.status), oneLine(r.message)});
  std::vector<size_t> width(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], shownWidth(row[c]));
  std::string s;
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(width[c] - shownWidth(row[c]) + 2, ' ');
    }
    s += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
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
  const int64_t before = box->waiting();
  const std::string why = box->forward();
  const int64_t after = box->waiting();
  if (before < 0 || after < 0) {
    err << "kvvalmo records: " << (why.empty() ? box->outboxError() : why) << "\n";
    return 1;
  }
  out << "forwarded " << std::max<int64_t>(before - after, 0) << ", waiting " << after << "\n";
  if (after == 0) return 0;
  err << "kvvalmo records: " << after << " still waiting: " << why << "\n";
  return 1;
}

// A text on one line of a listing, any byte that is not UTF-8 as \xNN.
std::string shownText(const std::string& s) {
  constexpr size_t kLongestCharacter = 4;
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = 1;
    while (n <= kLongestCharacter && !records::notUtf8(s.substr(i, n)).empty()) ++n;
    if (n > kLongestCharacter) {
      char hex[8];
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
  if (o->forward) return forwardOutbox(*store, o->hostFolder, out, err);
  if (o->outbox) return listOutbox(*store, o->hostFolder, out, err);
  auto found = store->query(o->filter, error);
  if (!found) {
    err << "kvvalmo records: cannot read the record store of " << o->hostFolder << ": " << error
        << "\n";
    return 1;
  }
  switch (o->format) {
    case RecordsOptions::Format::Table:
      out << recordsTable(*found);
      break;
    case RecordsOptions::Format::Csv:
      out << records::recordsCsv(*found);
      break;
    case RecordsOptions::Format::Json:
      out << (o->filter.pack.empty() ? records::recordsJson(*found)
                                     : records::packHistoryJson(o->filter.pack, *found));
      break;
  }
  out.flush();
  return 0;
}

}  // namespace kv::app
