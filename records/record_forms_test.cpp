// A record written as JSON and as CSV carries every field of the field table, and the table
// has a row for every member of Record: a field added in one place cannot be lost on the way.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/fields.h"
#include "records/json_writer.h"
#include "records/record_csv.h"
#include "records/record_json.h"
#include "records/testing/sample_record.h"

namespace kv::records {
namespace {

using testing::everyFieldRecord;

// How many members an aggregate has: the most initializers it takes.
struct AnyValue {
  // memberCount uses this only inside a requires expression, which is checked and not run, so the
  // declaration is enough and no T has to be made.
  template <class T>
  operator T() const;  // NOLINT: converts to any member's type, never called
};
// Counts by recursion: each step adds one more AnyValue to the braces for as long as T still
// accepts them, and the first refusal gives the count. For a struct of two members, one and two
// initializers compile and three do not, so sizeof...(Taken) is 2. It holds for aggregates only,
// and a member that is a C array would count once per element.
template <class T, class... Taken>
constexpr size_t memberCount() {
  // It has to be if constexpr: with a plain if both branches would be instantiated, and the
  // recursion would never end.
  if constexpr (requires { T{Taken{}..., AnyValue{}}; })
    return memberCount<T, Taken..., AnyValue>();
  else
    return sizeof...(Taken);
}

// The count shows a member without a row, and the loop shows a row the sample does not fill. The
// second matters to the round trips below: a field left at its default would compare equal even if
// the writer dropped it.
TEST(RecordForms, EveryMemberIsARowAndTheSampleFillsEveryRow) {
  EXPECT_EQ(memberCount<Record>(), recordFields().size())
      << "a member of Record without its row in the field table";
  const Record every = everyFieldRecord(), blank;
  for (const Field& f : recordFields())
    EXPECT_NE(csvText(f, every), csvText(f, blank)) << f.name << " is left at its default";
}

// The JSON read back through the field table, as a reader of the documents would.
Record fromJson(const nlohmann::json& doc) {
  Record r;
  // Each key is looked up with at, which throws when it is missing, so a field the writer forgot
  // fails the test instead of staying at its default unseen.
  for (const Field& f : recordFields()) {
    const nlohmann::json& v = doc.at(f.name);
    // f.member is a variant of pointers to members; the generic lambda is compiled once for each
    // type it can hold, and T picks the branch for that type.
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(r.*member)>;
          if constexpr (std::is_same_v<T, std::vector<Input>>) {
            // The braces fill the struct by position, so the keys must be listed in the order its
            // members are declared; the same holds for the two branches below.
            for (const auto& i : v) (r.*member).push_back({i.at("name"), i.at("value")});
          } else if constexpr (std::is_same_v<T, std::vector<ValueChange>>) {
            for (const auto& i : v)
              (r.*member).push_back({i.at("name"), i.at("before"), i.at("after")});
          } else if constexpr (std::is_same_v<T, std::vector<VerifyResult>>) {
            for (const auto& i : v) (r.*member).push_back({i.at("name"), i.at("passed")});
          } else {
            // Plain members convert straight from JSON; a string where a number is due, or the
            // reverse, throws and fails the test.
            r.*member = v.get<T>();
          }
        },
        f.member);
  }
  return r;
}

TEST(RecordForms, JsonCarriesEveryFieldUnderItsKeyInTheTablesOrder) {
  const Record every = everyFieldRecord();
  // Parsed as ordered_json because a plain nlohmann::json sorts its keys, which would hide the
  // order this test is about. The second parse below may be a plain one, since fromJson looks
  // fields up by name.
  const auto doc = nlohmann::ordered_json::parse(jsonText(recordJson(every)));
  std::vector<std::string> keys, names;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  for (const Field& f : recordFields()) names.push_back(f.name);
  EXPECT_EQ(keys, names);
  EXPECT_EQ(fromJson(nlohmann::json::parse(jsonText(recordJson(every)))), every);
}

// A pack run's JSON read back through its field table.
PackRun packRunFromJson(const nlohmann::json& doc) {
  PackRun r;
  // A limit that is null in the JSON must come back as an absent optional; get<double> on a null
  // would throw.
  const auto optional = [](const nlohmann::json& v) {
    return v.is_null() ? std::nullopt : std::optional<double>(v.get<double>());
  };
  for (const PackRunField& f : packRunFields()) {
    const nlohmann::json& v = doc.at(f.name);
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(r.*member)>;
          if constexpr (std::is_same_v<T, std::vector<Measurement>>) {
            for (const auto& m : v)
              (r.*member).push_back({m.at("name"), m.at("value"), m.at("unit"),
                                     optional(m.at("low")), optional(m.at("high")),
                                     m.at("passed")});
          } else if constexpr (std::is_same_v<T, std::vector<Reference>>) {
            // References have a field table of their own, so a second visit inside the first fills
            // each one member by member, and a new row there is read back with no change here.
            for (const auto& each : v) {
              Reference ref;
              for (const ReferenceField& rf : referenceFields())
                std::visit(
                    [&](auto part) {
                      ref.*part = each.at(rf.name).get<std::remove_cvref_t<decltype(ref.*part)>>();
                    },
                    rf.member);
              (r.*member).push_back(ref);
            }
          } else {
            // The list of operation UUIDs also comes this way, as the library converts an array of
            // strings to a vector by itself.
            r.*member = v.get<T>();
          }
        },
        f.member);
  }
  return r;
}

// Checks both tables, PackRun's and Reference's: a row for each member, the keys in the table's
// order, a sample that leaves no member at its default, and a round trip through the text.
TEST(RecordForms, APackRunHasARowForEveryMemberAndItsJsonCarriesThemAll) {
  EXPECT_EQ(memberCount<PackRun>(), packRunFields().size())
      << "a member of PackRun without its row in the field table";
  const PackRun every = testing::everyFieldPackRun(), blank;
  const nlohmann::ordered_json doc = packRunJson(every), empty = packRunJson(blank);
  std::vector<std::string> keys, names;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  for (const PackRunField& f : packRunFields()) names.push_back(f.name);
  EXPECT_EQ(keys, names);
  for (const PackRunField& f : packRunFields())
    EXPECT_NE(doc.at(f.name), empty.at(f.name)) << f.name << " is left at its default";
  // The round trip starts from the text and not from doc itself, so the escaping and number format
  // of jsonText are tested too.
  EXPECT_EQ(packRunFromJson(nlohmann::json::parse(jsonText(doc))), every);
  EXPECT_EQ(memberCount<Reference>(), referenceFields().size())
      << "a member of Reference without its row in its field table";
  const Reference typed{.quantity = "voltage", .value = 1, .unit = "mV", .source = "typed"};
  for (const ReferenceField& f : referenceFields())
    EXPECT_NE(referenceJson(every.references.at(0)).at(f.name),
              referenceJson(Reference{}).at(f.name))
        << "the sample's first reference leaves " << f.name << " at its default";
  // Another source has no meter: its identity is empty text, not missing.
  EXPECT_EQ(referenceJson(typed).at("vendor"), "");
  // A limit that is not there is null, not zero.
  EXPECT_TRUE(doc.at("measurements").at(0).at("low").is_null());
  // The sample's first measurement has an upper limit alone, so it shows both results side by
  // side: null for low and the number 3 for high.
  EXPECT_EQ(doc.at("measurements").at(0).at("high"), 3);
}

// A CSV file's cells, quotes undone; a line break inside quotes stays in its cell.
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
  // Begins with one row holding one empty cell, so that back().back() below is valid from the
  // first character on.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Taken anew for each character, because adding a cell or a row can move the strings and leave
    // an older reference dangling.
    std::string& cell = rows.back().back();
    // The doubled quote has to be tried before the single one, or it would close and reopen the
    // cell and be lost. In "a""b" the third quote sees the fourth, one quote is added, the fourth
    // is skipped, and the cell reads a"b.
    if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
      cell += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == ',') {
      rows.back().emplace_back();
    } else if (!quoted && c == '\n') {
      rows.emplace_back(1);
    } else {
      cell += c;
    }
  }
  // The line break that ends the last line has already opened a row with one empty cell. It is
  // dropped here, so "a,b\n" gives one row and empty text gives none.
  if (rows.back() == std::vector<std::string>(1)) rows.pop_back();
  return rows;
}

TEST(RecordForms, CsvHasAColumnForEveryFieldHoldingItsText) {
  const Record every = everyFieldRecord();
  const auto rows = parseCsv(recordsCsv({every}));
  // These sizes are asserted, not expected, because the loop below indexes both rows by field.
  ASSERT_EQ(rows.size(), 2u) << "the header and one line";
  const auto fields = recordFields();
  ASSERT_EQ(rows[0].size(), fields.size());
  ASSERT_EQ(rows[1].size(), fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(rows[0][i], csvHeader(fields[i]));
    std::string cell = rows[1][i];
    // Taken off text cells alone: a number is written without the apostrophe, so one found there
    // should fail the comparison.
    if (!isNumber(fields[i]) && cell.rfind('\'', 0) == 0) cell.erase(0, 1);  // the guard
    EXPECT_EQ(cell, csvText(fields[i], every)) << fields[i].name;
  }
  EXPECT_EQ(rows[0][0], "uuid");
}

TEST(RecordForms, CsvListsOutcomeAndNumbersAreWrittenForASpreadsheet) {
  Record r = everyFieldRecord();
  // With no records recordsCsv gives the header line alone, so cutting off its length leaves just
  // the record's line.
  const std::string line = recordsCsv({r}).substr(recordsCsv({}).size());
  // Written out in full as a check independent of the field table. The status -772 stays bare as a
  // number, while the pack =PK-7,"x" gets the apostrophe inside its quotes.
  EXPECT_EQ(line,
            "6f1c2e0a-3b4d-4e5f-8a9b-0c1d2e3f4a5b,2026-12-23T20:45:00.123Z,"
            "2026-12-23T20:45:21.456Z,21333,4002133,\"Linie-Ω 1, \"\"Süd\"\"\","
            "\"Zoë O'Brien,\nnight shift\",\"'=PK-7,\"\"x\"\"\",0551,0201,551_2_01,"
            "i2c:/dev/i2c-7,cal-volt-temp,"
            "\"actual_voltage_mv=3,987; note=tab\there \"\"quoted\"\"\nµ\",success,-772,"
            "\"'+Calibrated; \"\"done\"\"\r\nnächste\","
            "voltage scale: 20480 -> 20502 (not read back); CC gain: -1.5 -> @2,"
            "\"read-back, voltage: passed; checksum ✓: failed\",1234567890123,3,1.0.3-ü\n");
  // The tests above take the column names from the table itself; this literal is what shows a
  // renamed or moved column.
  EXPECT_EQ(recordsCsv({}),
            "uuid,started,ended,duration_ms,gauge_ms,station,operator,pack,device_type,firmware,"
            "target_key,backend,operation,inputs,outcome,status,message,values,verifies,"
            "transfers,retries,host_version\n");
}

TEST(RecordForms, ACellASpreadsheetWouldTakeForAFormulaGetsAnApostrophe) {
  // The text -2 appears twice, guarded as text and untouched as a number. A tab calls for the
  // apostrophe alone, a carriage return for quotes as well, and an equals sign inside a word for
  // neither.
  struct {
    std::string text;
    bool number;
    std::string out;
  } cases[] = {
      {"=1+1", false, "'=1+1"},
      {"+cmd", false, "'+cmd"},
      {"-2", false, "'-2"},
      {"@SUM(A1)", false, "'@SUM(A1)"},
      {"\tcmd", false, "'\tcmd"},
      {"\rcmd", false, "\"'\rcmd\""},
      {"-2", true, "-2"},
      {"a,b", false, "\"a,b\""},
      {"say \"hi\"", false, "\"say \"\"hi\"\"\""},
      {"=a,b", false, "\"'=a,b\""},
      {" pad", false, "\" pad\""},
      {"a=b", false, "a=b"},
      {"", false, ""},
      {"plain", false, "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(csvCell(c.text, c.number), c.out) << c.text;
}

}  // namespace
}  // namespace kv::records
