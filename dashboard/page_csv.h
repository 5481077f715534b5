// The pages' CSV downloads: what a page shows, safe to open in a spreadsheet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::dashboard {

// One CSV cell of a page's summary, guarded as records::csvCell guards it: a text starting
// with =, +, -, @, a tab or a carriage return gets a leading quote so that no spreadsheet
// takes it for a formula; numbers are written as numbers. Records themselves go out as
// records::recordsCsv lays them out.
struct CsvCell {
  std::string text;
  bool number = false;
  CsvCell(std::string t) : text(std::move(t)) {}  // NOLINT: cells are built from texts
  CsvCell(const char* t) : text(t) {}             // NOLINT
  CsvCell(int64_t n) : text(std::to_string(n)), number(true) {}  // NOLINT
};

std::string csvLine(const std::vector<CsvCell>& cells);

}  // namespace kv::dashboard
