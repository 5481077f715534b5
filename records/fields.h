// The record's fields, one row each, in the order every form shows them: the stores' columns,
// the JSON members and the CSV columns all come from this table, so that a new field is one
// row here and one migration in schema.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/record.h"

namespace kv::records {

using FieldMember =
    std::variant<std::string Record::*, int64_t Record::*, int32_t Record::*, bool Record::*,
                 std::vector<Input> Record::*, std::vector<ValueChange> Record::*,
                 std::vector<VerifyResult> Record::*>;

struct Field {
  const char* name;  // the column in both stores and the JSON key
  FieldMember member;
  const char* csv = nullptr;  // the CSV header when it is not the name
  // A flag's CSV texts, false then true.
  const char* csvFalse = nullptr;
  const char* csvTrue = nullptr;
};

// Every field, the lists of details among them.
std::span<const Field> recordFields();
// The fields that are one column of the records table: every field but the lists of details,
// which have tables of their own.
const std::vector<const Field*>& recordColumns();

// The field of that name; nullptr when the table has none.
const Field* fieldNamed(std::string_view name);

bool isText(const Field& f);
bool isFlag(const Field& f);
bool isNumber(const Field& f);

// A column's value as text: a number in decimal, a flag as "t" or "f".
std::string columnText(const Field& f, const Record& r);
// A column's value as a number: a flag as 0 or 1; text has none.
int64_t columnNumber(const Field& f, const Record& r);
// Sets a column from its text (a flag from "t" or "true") or from its number.
void setColumnText(const Field& f, Record& r, const std::string& text);
void setColumnNumber(const Field& f, Record& r, int64_t value);
// A field as CSV shows it, before quoting: a flag as its CSV texts, a list as one text
// ("name=value; ...", "name: before -> after; ...", "name: passed; ...").
std::string csvText(const Field& f, const Record& r);
std::string csvHeader(const Field& f);

// "uuid, started, ...", each name after `prefix` ("r." for a query over `records r`).
std::string columnList(const std::string& prefix = "");

}  // namespace kv::records
