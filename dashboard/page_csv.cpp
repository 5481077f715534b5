#include "dashboard/page_csv.h"

#include "platform/text/escape.h"

namespace kv::dashboard {
namespace {

std::string cellText(const CsvCell& cell) {
  std::string s = cell.text;
  if (!cell.number && !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@'))
    s = "'" + s;
  return text::csvField(s);
}

}  // namespace

std::string csvLine(const std::vector<CsvCell>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) line += (i ? "," : "") + cellText(cells[i]);
  return line + "\r\n";
}

}  // namespace kv::dashboard
