// kvvalmo records: the records of the store a host folder is configured for, newest first.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "records/line_yield.h"
#include "records/passport.h"
#include "records/store.h"

namespace kv::app {

struct RecordsOptions {
  std::string hostFolder;
  records::Filter filter;  // dates in the stored form, 2026-12-23T00:00:00.000Z
  enum class Format { Table, Csv, Json } format = Format::Table;
  bool forward = false;  // send the outbox on instead of listing
  bool outbox = false;   // list what the outbox holds instead of the records
  bool summary = false;  // per station and for the line: packs, how they ended, the yield
  bool help = false;
};

// The words after "records"; nothing, with the reason, for words that are not understood.
std::optional<RecordsOptions> parseRecordsOptions(const std::vector<std::string>& args,
                                                  std::string& error);
// A date as the store compares it, the parts not given as zeros: "2026-12-23" is
// "2026-12-23T00:00:00.000Z". Nothing for text that is no such date.
std::optional<std::string> storedDate(const std::string& text);

// With --pack, the pack's passport comes first (JSON: its leading members); the chemistry list
// is the host folder's Plugins/Chemistry/Chem.ini.
// 0 listed (or, with --forward, none waits any more), 1 the store cannot be opened or read (or,
// with --forward, records still wait), 2 bad usage. --outbox lists the outbox whatever it
// holds: 0 once it could be read. --help: the usage on `out`, 0.
int runRecords(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// A query's records as an aligned table.
std::string recordsTable(const std::vector<records::Record>& newest);
// A pack's passport as lines of text, its verdict first.
std::string passportText(const records::Passport& p);
// The line's table of a period, a station a row and the line's total last.
std::string summaryTable(const records::line_yield::LineTable& t);

}  // namespace kv::app
