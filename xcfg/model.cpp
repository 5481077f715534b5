/*
 * Parses parameter text into a tree of classes, subclasses and items, and writes such a tree back
 * as text. The parser takes one line at a time and attaches each subclass or item to the most
 * recently added parent, so the order of lines carries the structure. The first fault stops it
 * with the line number and reason. Loading reads the file and hands its text to the parser; saving
 * formats the model and replaces the file.
 */
#include "xcfg/model.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/fs/files.h"

namespace kv::xcfg {
namespace {

constexpr std::string_view kHeader = "kvcfg 1";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// There is always one field more than there are commas, and empty fields are kept: "a,,b" gives
// three and an empty text gives one. The field count checks and empty values rely on this. The
// views point into the caller's text.
std::vector<std::string_view> splitFields(std::string_view s) {
  std::vector<std::string_view> fields;
  for (;;) {
    size_t comma = s.find(',');
    fields.push_back(trim(s.substr(0, comma)));
    if (comma == std::string_view::npos) return fields;
    s.remove_prefix(comma + 1);
  }
}

bool decimal(std::string_view s, int32_t& out) {
  // Nine digits at most keep the number below the int32_t limit, and leave room for adding a type
  // size to an offset without overflow.
  if (s.empty() || s.size() > 9) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole field must be used up, so "1x" fails. from_chars accepts a minus sign, so the sign
  // test is what refuses "-0".
  return ec == std::errc() && p == s.data() + s.size() && s.front() != '-' && s.front() != '+';
}

// The unsigned type lets bytes above 0x7F through, as in UTF-8 names; as signed chars they could
// be negative and count as below 0x20. Tabs are allowed.
bool hasControlCharacter(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  return false;
}

// Reads one file line by line into a model, stopping at the first fault.
class Parser {
 public:
  explicit Parser(const std::string& name) : name_(name) {}

  ParseResult run(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size() || (pos == 0 && text.empty())) {
      size_t nl = text.find('\n', pos);
      std::string_view line = text.substr(pos, nl == text.npos ? text.npos : nl - pos);
      // The carriage return of a CRLF ending has to go before take(), which would refuse it as a
      // control character.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++lineNo_;
      if (!take(line)) return result_;
      if (nl == text.npos) break;
      pos = nl + 1;
    }
    if (!sawHeader_) {
      fail("no \"kvcfg 1\" header line");
      return result_;
    }
    result_.ok = true;
    result_.line = 0;
    // A member is not moved implicitly on return; without std::move the whole tree would be
    // copied.
    return std::move(result_);
  }

 private:
  // Returns false so that a check can report and leave in one statement. Classes read before the
  // fault stay in the result's model, so callers go by ok.
  bool fail(const std::string& reason) {
    result_.ok = false;
    result_.line = lineNo_;
    result_.error = name_ + ":" + std::to_string(lineNo_) + ": " + reason;
    return false;
  }

  // Control characters are looked for first, so they are refused in comments too. Comments and
  // blank lines may come before the header, but anything else there is a fault.
  bool take(std::string_view raw) {
    if (hasControlCharacter(raw)) return fail("unexpected control character");
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') return true;
    if (!sawHeader_) {
      if (line != kHeader) return fail("expected the header \"kvcfg 1\"");
      sawHeader_ = true;
      return true;
    }
    if (line == kHeader) return fail("header repeated");
    // Only the first colon separates, so a name may hold more of them: "class: Odd: names" gives
    // the name "Odd: names".
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail("line not understood");
    std::string_view keyword = line.substr(0, colon);
    auto fields = splitFields(line.substr(colon + 1));
    if (keyword == "class") return classLine(fields);
    if (keyword == "subclass") return subclassLine(fields);
    if (keyword == "item") return itemLine(fields);
    return fail("unknown keyword \"" + std::string(keyword) + "\"");
  }

  bool fieldCount(const std::vector<std::string_view>& f, size_t n, const char* what) {
    if (f.size() < n) return fail(std::string(what) + ": missing field");
    if (f.size() > n) return fail(std::string(what) + ": too many fields");
    return true;
  }

  bool classLine(const std::vector<std::string_view>& f) {
    if (!fieldCount(f, 1, "class")) return false;
    if (f[0].empty()) return fail("class: empty name");
    // Repeated class names are allowed; each line opens a new class that takes the subclasses
    // after it.
    model().classes.push_back({std::string(f[0]), {}});
    return true;
  }

  bool subclassLine(const std::vector<std::string_view>& f) {
    if (model().classes.empty()) return fail("subclass outside a class");
    if (!fieldCount(f, 2, "subclass")) return false;
    if (f[0].empty()) return fail("subclass: empty name");
    int32_t id = 0;
    if (!decimal(f[1], id) || id > kMaxSubClassId)
      return fail("subclass: ID \"" + std::string(f[1]) + "\" is not 0 to 255");
    Class& c = model().classes.back();
    // Name and ID must each be unique, but only within this one class entry; another class may use
    // the same ones.
    for (const SubClass& s : c.subclasses) {
      if (s.name == f[0]) return fail("subclass: duplicate name \"" + s.name + "\"");
      if (s.id == id) return fail("subclass: duplicate ID " + std::to_string(id));
    }
    c.subclasses.push_back({std::string(f[0]), id, {}});
    return true;
  }

  bool itemLine(const std::vector<std::string_view>& f) {
    if (model().classes.empty() || model().classes.back().subclasses.empty())
      return fail("item outside a subclass");
    if (!fieldCount(f, 5, "item")) return false;
    if (f[0].empty()) return fail("item: empty name");
    // The size is needed for the range check below, so an unknown type is reported before a bad
    // offset.
    int32_t size = typeSize(f[2]);
    if (size == 0) return fail("item: unknown type code \"" + std::string(f[2]) + "\"");
    int32_t offset = 0;
    // The item must end inside the flash: a U2 at 1022 ends at 1024 and passes, at 1023 it would
    // end at 1025 and fails.
    if (!decimal(f[1], offset) || offset + size > kDataFlashSize)
      return fail("item: offset \"" + std::string(f[1]) + "\" out of range");
    SubClass& s = model().classes.back().subclasses.back();
    for (const Item& i : s.items)
      if (i.name == f[0]) return fail("item: duplicate name \"" + i.name + "\"");
    // Value and default are kept as text and are not checked against the type, so either may be
    // empty.
    s.items.push_back(
        {std::string(f[0]), offset, std::string(f[2]), std::string(f[3]), std::string(f[4])});
    return true;
  }

  Model& model() { return result_.model; }

  // A reference, so the name must outlive the parser; parse() uses the parser only within one
  // expression.
  const std::string& name_;
  ParseResult result_;
  int lineNo_ = 0;
  bool sawHeader_ = false;
};

}  // namespace

int32_t typeSize(std::string_view type) {
  if (type == "U1" || type == "I1" || type == "H1") return 1;
  if (type == "U2" || type == "I2" || type == "H2") return 2;
  if (type == "U4" || type == "I4" || type == "H4" || type == "F4") return 4;
  return 0;
}

// The trim comparison refuses outer blanks because parsing would strip them and the value would
// not come back the same. An empty value passes.
bool storableValue(std::string_view value) {
  return value.find(',') == std::string_view::npos && !hasControlCharacter(value) &&
         trim(value).size() == value.size();
}

ParseResult parse(std::string_view text, const std::string& name) { return Parser(name).run(text); }

ParseResult loadFile(const std::string& path) {
  std::string why;
  auto text = fs::readRegularFile(path, kMaxFileSize, why);
  if (!text) {
    ParseResult r;
    // No line was read, so line stays 0 and the message carries only the path and the reason.
    r.error = path + ": cannot be read (" + why + ")";
    return r;
  }
  return parse(*text, path);
}

// Nothing is escaped: a model built in code must hold names that are not empty and have no comma,
// line break or outer blanks, or the text will not parse back to it. The leading comment line is
// accepted ahead of the header.
std::string format(const Model& model) {
  std::ostringstream out;
  out << "# kvValmo parameter file\n" << kHeader << "\n";
  for (const Class& c : model.classes) {
    out << "\nclass: " << c.name << "\n";
    for (const SubClass& s : c.subclasses) {
      out << "  subclass: " << s.name << ", " << s.id << "\n";
      for (const Item& i : s.items)
        out << "    item: " << i.name << ", " << i.offset << ", " << i.type << ", " << i.value
            << ", " << i.defValue << "\n";
    }
  }
  return out.str();
}

std::error_code saveFile(const std::string& path, const Model& model) {
  return fs::writeFileAtomic(path, format(model));
}

}  // namespace kv::xcfg
