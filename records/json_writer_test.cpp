// The JSON writer: the documented layout byte for byte, JSON's escapes, and a strictly valid
// document whatever bytes a stored record holds.
#include "records/json_writer.h"

#include <gtest/gtest.h>

#include "records/testing/sample_record.h"
#include "records/utf8_text.h"

namespace kv::records {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// A lone string goes through layOut straight to scalarText, so the result is the quoted text and
// one line break.
std::string quoted(const std::string& text) {
  std::string s = jsonText(Json(text));
  s.pop_back();  // the document's line break
  return s;
}

TEST(JsonWriter, EscapesWhatJsonMustAndReplacesWhatIsNotUtf8) {
  // The number of replacements follows the decoder: a character cut short at the end gives one,
  // while the overlong C0 AF gives two and the surrogate ED A0 80 three, one for each byte. The
  // literal with \xFF is split before its 1 because a hex escape takes every hex digit that
  // follows it.
  const struct {
    std::string text, written;
  } cases[] = {
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {"\x01\x1F", "\"\\u0001\\u001f\""},
      {"\x7F/", "\"\x7F/\""},
      {"SN-\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\"SN-\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"P\xFF"
       "1",
       "\"P" + kReplacement + "1\""},
      {"cut \xC3", "\"cut " + kReplacement + "\""},
      {"over\xC0\xAF", "\"over" + kReplacement + kReplacement + "\""},
      {"\xED\xA0\x80", "\"" + kReplacement + kReplacement + kReplacement + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.text), c.written) << c.text;
}

// The record sits in an array, so its members are indented by four spaces and its details by six.
// The empty values list checks that nothing is laid out between its brackets.
TEST(JsonWriter, ARecordIsLaidOutOneMemberALineWithItsDetailsOnOneLineEach) {
  Record r = testing::sampleRecord("PK-1", "2026-12-23T20:45:00.000Z", "chem-update");
  r.uuid = "c3e465df-63ca-4670-8a82-ede791d02015";
  r.inputs = {{"file", "315.chem"}, {"chem_id", "0315"}};
  r.values.clear();
  r.verifies = {{"chemistry checksum", false}};
  r.status = -1;
  EXPECT_EQ(jsonText(Json::array({recordJson(r)})),
            R"([
  {
    "uuid": "c3e465df-63ca-4670-8a82-ede791d02015",
    "started": "2026-12-23T20:45:00.000Z",
    "ended": "2026-12-23T20:45:00.000Z",
    "duration_ms": 850,
    "gauge_ms": 20850,
    "station": "line-1",
    "operator": "ana",
    "pack": "PK-1",
    "device_type": "0550",
    "firmware": "0110",
    "target_key": "550_1_10",
    "backend": "simulator",
    "operation": "chem-update",
    "inputs": [
      {"name": "file", "value": "315.chem"},
      {"name": "chem_id", "value": "0315"}
    ],
    "success": true,
    "status": -1,
    "message": "Chemistry update is completed",
    "values": [],
    "verifies": [
      {"name": "chemistry checksum", "passed": false}
    ],
    "transfers": 224,
    "retries": 1,
    "host_version": "1.0.3"
  }
]
)");
  EXPECT_EQ(jsonText(Json::object()), "{}\n");
  // Null counts as a scalar, so this object stays on one line.
  EXPECT_EQ(jsonText(Json{{"error", "why"}, {"line", nullptr}}),
            "{\"error\": \"why\", \"line\": null}\n");
}

// Old stores may hold any bytes: what they hold is written as valid JSON, and read back as the
// record's text with U+FFFD in place of what was not UTF-8.
TEST(JsonWriter, ARecordWithBadBytesInEveryTextIsStillStrictJson) {
  // FF can never occur in UTF-8, and C3 opens a two-byte character that the text's end cuts short.
  // Each is replaced on its own, so three bytes become x and two U+FFFD.
  const std::string bad = "x\xFF\xC3";
  Record r;
  r.uuid = r.started = r.ended = r.station = r.operatorName = r.pack = bad;
  r.deviceType = r.firmware = r.targetKey = r.backend = r.operation = r.message = bad;
  r.hostVersion = bad;
  r.inputs = {{bad, bad}};
  r.values = {{bad, bad, bad}};
  r.verifies = {{bad, true}};
  const std::string text = jsonText(recordJson(r));
  EXPECT_EQ(notUtf8(text), "");
  // With exceptions turned off, a parse error yields a discarded value, which the next line can
  // report together with the text.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << text;
  const std::string shown = "x" + kReplacement + kReplacement;
  EXPECT_EQ(parsed["pack"], shown);
  EXPECT_EQ(parsed["inputs"][0]["value"], shown);
  EXPECT_EQ(parsed["values"][0]["after"], shown);
  EXPECT_EQ(parsed["verifies"][0]["name"], shown);
}

// Bytes are counted from 1. A wrong byte is named where it stands, so C3 followed by a parenthesis
// blames byte 2, whereas a text that ends inside a character is reported as cut short. E0, ED and
// F4 are valid lead bytes that narrow the range of the second byte, which is why byte 2 is blamed
// for overlong forms, surrogates and values past the last code point.
TEST(Utf8Text, NamesTheFirstByteThatIsNotUtf8) {
  const struct {
    std::string text, why;
  } cases[] = {
      {"", ""},
      {"SN-0042", ""},
      {"J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x94\x8B \xF4\x8F\xBF\xBF", ""},
      {"P\xFF"
       "1",
       "not UTF-8 text (byte 2 is 0xFF)"},
      {"\x80", "not UTF-8 text (byte 1 is 0x80)"},
      {"ab\xC3", "not UTF-8 text (its last character is cut short)"},
      {"\xC3(", "not UTF-8 text (byte 2 is 0x28)"},
      {"\xC0\xAF", "not UTF-8 text (byte 1 is 0xC0)"},          // overlong '/'
      {"\xE0\x80\xAF", "not UTF-8 text (byte 2 is 0x80)"},      // overlong '/'
      {"\xED\xA0\x80", "not UTF-8 text (byte 2 is 0xA0)"},      // a surrogate
      {"\xF4\x90\x80\x80", "not UTF-8 text (byte 2 is 0x90)"},  // past U+10FFFF
      {"\xF0\x9F\x94", "not UTF-8 text (its last character is cut short)"},
      {"\xE2\x82\x41", "not UTF-8 text (byte 3 is 0x41)"},
  };
  for (const auto& c : cases) EXPECT_EQ(notUtf8(c.text), c.why) << c.text;
}

}  // namespace
}  // namespace kv::records
