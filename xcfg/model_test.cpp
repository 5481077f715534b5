/*
 * Checks the parameter text format from both sides: a good text must give the expected tree, a
 * written model must load back equal, and each malformed text must fail at its line for its
 * reason. The malformed cases are rows of one table run by a single test body, so a new fault
 * needs only a new row.
 */
#include "xcfg/model.h"

#include <gtest/gtest.h>

namespace kv::xcfg {
namespace {

// Packs the accepted irregularities into one text: a comment ahead of the header, a CRLF ending,
// empty values, a repeated class name, commas without blanks and a last line without a line break.
const char* const kGood =
    "# a description\n"
    "kvcfg 1\n"
    "\n"
    "class: OCV Table\n"
    "  subclass: OCVa Table, 120\n"
    "    item: Chem ID, 0, H2, 1210, 0100\n"
    "    item: Voltage_a 0, 2, I2, 3000, 3000\n"
    "  subclass: OCVb Table, 121\r\n"
    "    item: Voltage_b 0, 0, I2, , \n"
    "class: OCV Table\n"
    "class: Gas Gauging\n"
    "  subclass: OL Cfg, 70\n"
    "    item: Q Invalid MaxV,0,I2,3800,3800";

TEST(ParameterFile, ParsesTheTree) {
  auto r = parse(kGood, "good.encr");
  ASSERT_TRUE(r.ok) << r.error;
  const Model& m = r.model;
  ASSERT_EQ(m.classes.size(), 3u);
  EXPECT_EQ(m.classes[1].name, "OCV Table") << "two classes of one name are allowed";
  const SubClass& a = m.classes[0].subclasses[0];
  EXPECT_EQ(a.name, "OCVa Table");
  EXPECT_EQ(a.id, 120);
  EXPECT_EQ(a.items[0], (Item{"Chem ID", 0, "H2", "1210", "0100"}));
  // The subclass line above this item ends in CRLF, and the item's two blank fields load as empty
  // strings.
  EXPECT_EQ(m.classes[0].subclasses[1].items[0], (Item{"Voltage_b 0", 0, "I2", "", ""}));
  EXPECT_EQ(m.classes[2].subclasses[0].items[0].name, "Q Invalid MaxV");
}

TEST(ParameterFile, WrittenFormLoadsBackIdentical) {
  Model m;
  // Sits on the limits: 255 is the highest ID, and a U2 at 1022 ends exactly at 1024. The name
  // holds a colon and a hash, which must survive since only the first colon separates and a hash
  // marks a comment only at the start of a line.
  m.classes.push_back({"Odd: names # here", {{"sub class", 255, {{"x", 1022, "U2", "-1", "FF"}}}}});
  // A class without subclasses must not be lost on the way.
  m.classes.push_back({"Empty", {}});
  auto r = parse(format(m), "written");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.model, m);
  EXPECT_EQ(format(r.model), format(m));
}

using namespace std::string_view_literals;

// The text is a view and not a C string so that it can contain a NUL byte.
struct Malformed {
  const char* what;
  std::string_view text;
  int line;
  const char* reason;
};

// GoogleTest finds this by the argument's type and then prints the case's description in place of
// its raw bytes.
void PrintTo(const Malformed& m, std::ostream* os) { *os << m.what; }

class MalformedFile : public ::testing::TestWithParam<Malformed> {};

// The reason is matched as a part of the message, so wording around it may change while the line
// number must be exact.
TEST_P(MalformedFile, FailsWithItsLine) {
  const Malformed& c = GetParam();
  auto r = parse(c.text, "bad.encr");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.line, c.line) << r.error;
  EXPECT_NE(r.error.find("bad.encr:" + std::to_string(c.line) + ": "), std::string::npos)
      << r.error;
  EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
}

#define HEAD "kvcfg 1\nclass: C\nsubclass: S, 1\n"
// Test names may not hold the blanks found in the descriptions, so they are made from the index.
// The binary case needs its sv suffix: as a plain C string it would end at the NUL, leaving a
// valid text.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedFile,
    ::testing::Values(
        Malformed{"empty file", "", 1, "header"}, Malformed{"no header", "class: C\n", 1, "header"},
        Malformed{"header twice", "kvcfg 1\nkvcfg 1\n", 2, "header repeated"},
        Malformed{"other version", "kvcfg 2\n", 1, "header"},
        Malformed{"unknown type code", HEAD "item: x, 0, Q2, 1, 1\n", 4, "unknown type code"},
        Malformed{"missing field", HEAD "item: x, 0, U1, 1\n", 4, "missing field"},
        Malformed{"extra field", HEAD "item: x, 0, U1, 1, 1, 1\n", 4, "too many fields"},
        Malformed{"subclass ID above 255", "kvcfg 1\nclass: C\nsubclass: S, 256\n", 3, "0 to 255"},
        Malformed{"negative subclass ID", "kvcfg 1\nclass: C\nsubclass: S, -1\n", 3, "0 to 255"},
        Malformed{"ID not a number", "kvcfg 1\nclass: C\nsubclass: S, 1x\n", 3, "0 to 255"},
        Malformed{"offset past the flash", HEAD "item: x, 1023, U2, 1, 1\n", 4, "out of range"},
        Malformed{"offset not a number", HEAD "item: x, two, U1, 1, 1\n", 4, "out of range"},
        Malformed{"duplicate item", HEAD "item: x, 0, U1, 1, 1\nitem: x, 1, U1, 1, 1\n", 5,
                  "duplicate name"},
        Malformed{"duplicate subclass ID", HEAD "subclass: T, 1\n", 4, "duplicate ID"},
        Malformed{"item outside a subclass", "kvcfg 1\nclass: C\nitem: x, 0, U1, 1, 1\n", 3,
                  "outside a subclass"},
        Malformed{"subclass outside a class", "kvcfg 1\nsubclass: S, 1\n", 2, "outside a class"},
        Malformed{"empty name", HEAD "item: , 0, U1, 1, 1\n", 4, "empty name"},
        Malformed{"line not understood", HEAD "just words\n", 4, "not understood"},
        Malformed{"unknown keyword", HEAD "items: x, 0, U1, 1, 1\n", 4, "unknown keyword"},
        Malformed{"binary", "kvcfg 1\nclass: C\0x\n"sv, 2, "control character"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });
#undef HEAD

// An unreadable file gives no line to point at, so only the path is looked for.
TEST(ParameterFile, MissingFileSaysSo) {
  auto r = loadFile("/nonexistent/dir/x.encr");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("/nonexistent/dir/x.encr"), std::string::npos);
}

// An empty value is storable, while a comma, a line break or an outer blank would not survive
// being written and parsed again.
TEST(ParameterFile, StorableValues) {
  EXPECT_TRUE(storableValue("-1234"));
  EXPECT_TRUE(storableValue(""));
  EXPECT_FALSE(storableValue("1,2"));
  EXPECT_FALSE(storableValue("a\nb"));
  EXPECT_FALSE(storableValue(" 1"));
}

}  // namespace
}  // namespace kv::xcfg
