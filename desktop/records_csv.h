// The records the window shows, as a CSV file for a spreadsheet: a header line, then one line
// per record in the order given. A field with a comma, a quote, a line break or an edge space
// is quoted, its quotes doubled; every text goes out as it was stored.
#pragma once

#include <string>
#include <vector>

#include "records/record.h"

namespace kv::app::qt {

// "started,ended,station,operator,pack,device,operation,outcome,status,message,inputs,values,
// verifies". The lists are one field each: "name=value; ...", "name: before -> after; ...",
// "name: passed; ...".
std::string recordsCsv(const std::vector<records::Record>& rows);

// A field as it goes into the file.
std::string csvField(const std::string& text);

// What the window calls the gauge of a record: its device key, else type and firmware.
std::string deviceOf(const records::Record& r);

}  // namespace kv::app::qt
