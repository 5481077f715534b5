// The one writer of the station's JSON documents: records, a run's result, the dashboard's
// answers. Documents are built as values of the JSON library and only then laid out as text,
// so that none can be malformed.
//
// Text that is not UTF-8 (a record stored before such text was refused at the door) is
// written with U+FFFD in place of each byte that breaks it; every other text as it is, with
// quotes, backslashes and control characters escaped (\n, \u0001).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "records/record.h"

namespace kv::records {

// Members keep the order they were added in.
using Json = nlohmann::ordered_json;

// The document as text, ending with a line break. An object whose members are all scalars
// takes one line (`{"name": "file", "value": "315.chem"}`); any other object and every
// non-empty array take one member or item a line, indented by two spaces a level.
std::string jsonText(const Json& document);

// One record with every field, in the order of the field table; its inputs, values and
// verifies as arrays of objects.
Json recordJson(const Record& r);

}  // namespace kv::records
