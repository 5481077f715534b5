// Records as CSV for a spreadsheet, one layout wherever they are exported (kvvalmo records
// --format csv, the window's export, the dashboard's downloads): a header line, then a line a
// record, every field of the field table in its order.
#pragma once

#include <string>
#include <vector>

#include "records/record.h"

namespace kv::records {

// One cell. A text a spreadsheet would take for a formula (it begins with =, +, -, @, a tab or
// a carriage return) gets an apostrophe before it; a cell with a comma, a quote, a line break
// or a blank at either end is then quoted, its quotes doubled. A number goes as it is.
std::string csvCell(const std::string& text, bool number = false);

std::string recordsCsv(const std::vector<Record>& rows);
// Its parts, for records written as they are read: the header line, then a line a record.
std::string csvHeaderLine();
std::string csvRecordLine(const Record& r);

}  // namespace kv::records
