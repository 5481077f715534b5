// Records in JSON, as kvvalmo records --format json and the dashboard give them.
#pragma once

#include <string>
#include <vector>

#include "records/json_writer.h"
#include "records/record.h"

namespace kv::records {

// A pack's history, newest first, with what its records say about its making first.
std::string packHistoryJson(const std::string& pack, const std::vector<Record>& newest);
// Records, newest first, as an array.
std::string recordsJson(const std::vector<Record>& newest);
// The same as a value, for documents that hold it.
Json recordsArray(const std::vector<Record>& newest);

}  // namespace kv::records
