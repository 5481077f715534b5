#include "records/record_csv.h"

#include "platform/text/escape.h"
#include "records/fields.h"

namespace kv::records {
namespace {

constexpr std::string_view kFormulaStarts = "=+-@\t\r";

std::string csvLine(const std::vector<std::string>& cells) {
  std::string line;
  for (const std::string& c : cells) line += (line.empty() ? "" : ",") + c;
  return line + "\n";
}

}  // namespace

std::string csvCell(const std::string& text, bool number) {
  const bool formula =
      !number && !text.empty() && kFormulaStarts.find(text[0]) != kFormulaStarts.npos;
  return text::csvField(formula ? "'" + text : text);
}

std::string csvHeaderLine() {
  std::vector<std::string> header;
  for (const Field& f : recordFields()) header.push_back(csvCell(csvHeader(f)));
  return csvLine(header);
}

std::string csvRecordLine(const Record& r) {
  std::vector<std::string> cells;
  for (const Field& f : recordFields()) cells.push_back(csvCell(csvText(f, r), isNumber(f)));
  return csvLine(cells);
}

std::string recordsCsv(const std::vector<Record>& rows) {
  std::string s = csvHeaderLine();
  for (const Record& r : rows) s += csvRecordLine(r);
  return s;
}

}  // namespace kv::records
