/*
 * Builds CSV lines ended by CR LF, quoting a cell only where its text needs it.
 */
#include "app/dashboard/page_csv.h"

namespace kv::dashboard {
namespace {

std::string cellText(const CsvCell& cell) {
  std::string s = cell.text;
  // A text cell such as =A1 gets a leading apostrophe, so a spreadsheet shows it as text; number
  // cells keep their sign.
  if (!cell.number && !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@'))
    s = "'" + s;
  if (s.find_first_of(",\"\r\n") == std::string::npos &&
      (s.empty() || (s.front() != ' ' && s.back() != ' ')))
    return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

}  // namespace

std::string csvLine(const std::vector<CsvCell>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) line += (i ? "," : "") + cellText(cells[i]);
  return line + "\r\n";
}

}  // namespace kv::dashboard
