/*
 * Joins cells into one line ended by CRLF, leaving each cell's quoting and formula guard to
 * records::csvCell.
 */
#include "dashboard/page_csv.h"

#include "records/record_csv.h"

namespace kv::dashboard {
namespace {

std::string cellText(const CsvCell& cell) { return records::csvCell(cell.text, cell.number); }

}  // namespace

std::string csvLine(const std::vector<CsvCell>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) line += (i ? "," : "") + cellText(cells[i]);
  return line + "\r\n";
}

}  // namespace kv::dashboard
