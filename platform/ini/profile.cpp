/*
 * Reads and edits INI text. A lookup loads the whole file, cuts it into lines, finds the section
 * and key by line index and copies the value out; a write builds the complete new text in memory
 * and then replaces the file in one step. Lines, names and values are views into the loaded
 * content until they are copied, so that content must outlive them. Where a section or key occurs
 * twice, the first one counts for lookups and writes alike.
 */
#include "platform/ini/profile.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/fs/files.h"
#include "platform/text/names.h"

namespace kv::ini {
namespace {

using text::sameName;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// One line of the file: its text without the line ending, and the ending itself.
struct Line {
  std::string_view text;
  std::string_view ending;
};

// Cuts at LF and counts a CR just before it as part of the ending: "a\r\nb" gives "a" with "\r\n"
// and "b" with an empty ending. A final newline adds no empty line after it. Text and endings
// joined together give back the content without its byte order mark.
std::vector<Line> splitLines(std::string_view content) {
  std::vector<Line> lines;
  size_t pos = 0;
  // Left in place, the mark would stand before the '[' of a first header and hide it.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    size_t end = nl == std::string_view::npos ? content.size() : nl;
    // Without `end > pos`, an empty line would look at the byte before its own start, or before
    // the content itself.
    size_t textEnd = end > pos && content[end - 1] == '\r' ? end - 1 : end;
    size_t next = nl == std::string_view::npos ? content.size() : nl + 1;
    lines.push_back({content.substr(pos, textEnd - pos), content.substr(textEnd, next - textEnd)});
    pos = next;
  }
  return lines;
}

// Whatever follows the first ']' is ignored, so "[ A ] x" names "A". A '[' that is never closed is
// no header, and the line may still count as a key line.
std::optional<std::string_view> sectionName(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty() || t.front() != '[') return std::nullopt;
  size_t close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return trim(t.substr(1, close - 1));
}

struct KeyLine {
  std::string_view key;
  std::string_view value;
};

// The first '=' splits the line, and only the key is trimmed: "a = b=c" gives key "a" and value "
// b=c". Comments and lines without a key give nothing.
std::optional<KeyLine> keyLine(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty() || t.front() == ';') return std::nullopt;
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = trim(text.substr(0, eq));
  if (key.empty()) return std::nullopt;
  return KeyLine{key, text.substr(eq + 1)};
}

// A file that holds NUL bytes is not an INI file; it reads as empty.
std::optional<std::string> loadText(const std::string& file) {
  auto content = fs::readFile(file);
  if (!content || content->find('\0') != std::string::npos) return std::nullopt;
  return content;
}

// Where a key lives: the line index of its section header and of the key itself.
struct Location {
  std::optional<size_t> section;
  std::optional<size_t> key;
  size_t lastContentLine = 0;  // last non-blank line of the section
};

// Without the section both indexes stay empty, and lastContentLine then means nothing.
Location locate(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Location loc;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto name = sectionName(lines[i].text)) {
      if (loc.section) break;  // the next section ends ours
      // The header counts as content, so a section without keys gets its first one directly below
      // the header.
      if (sameName(*name, section)) loc.section = loc.lastContentLine = i;
      continue;
    }
    if (!loc.section) continue;
    // Comments count too, but trailing blank lines do not, so a new key lands before the gap that
    // separates two sections.
    if (!trim(lines[i].text).empty()) loc.lastContentLine = i;
    if (auto kl = keyLine(lines[i].text); kl && !loc.key && sameName(kl->key, key)) loc.key = i;
  }
  return loc;
}

std::optional<std::string> lookup(std::string_view section, std::string_view key,
                                  const std::string& file) {
  auto content = loadText(file);
  if (!content) return std::nullopt;
  // The result has to be a copy, because the content it is taken from ends with this function.
  return valueIn(*content, section, key);
}

// A line break inside a name or value would start a new line in the file, which could then be read
// as another key or section.
bool breaksStructure(std::string_view s) { return s.find_first_of("\r\n") != s.npos; }

}  // namespace

// bufferSize includes room for a terminator: with 5, "abcdef" comes back as "abcd". The default is
// cut the same way. A key with an empty value gives an empty string, not the default.
std::string readString(std::string_view section, std::string_view key,
                       std::string_view defaultValue, const std::string& file,
                       std::size_t bufferSize) {
  std::string value = lookup(section, key, file).value_or(std::string(defaultValue));
  // Zero must be handled first, since 0 - 1 would wrap to the largest size and cut nothing.
  if (bufferSize == 0) return {};
  if (value.size() > bufferSize - 1) value.resize(bufferSize - 1);
  return value;
}

int32_t readInt(std::string_view section, std::string_view key, int32_t defaultValue,
                const std::string& file) {
  auto value = lookup(section, key, file);
  // The default stands in only for a missing key. A value without leading digits, such as "abc",
  // gives 0.
  if (!value) return defaultValue;
  std::string_view v = *value;
  while (!v.empty() && isBlank(v.front())) v.remove_prefix(1);
  bool negative = false;
  if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  // Accumulated modulo 2^32, as a 32-bit reader of the text would.
  uint32_t n = 0;
  // Reading stops at the first character that is no digit, so "12 px" gives 12. Large numbers
  // wrap: "4294967295" gives -1.
  for (char c : v) {
    if (c < '0' || c > '9') break;
    n = n * 10u + static_cast<uint32_t>(c - '0');
  }
  // Negating the unsigned number is defined for every value, so "-2147483648" comes out right
  // where a signed negation would overflow.
  if (negative) n = 0u - n;
  return static_cast<int32_t>(n);
}

std::vector<std::string> readKeys(std::string_view section, const std::string& file) {
  std::vector<std::string> keys;
  auto content = loadText(file);
  if (!content) return keys;
  auto lines = splitLines(*content);
  bool inSection = false;
  for (const Line& l : lines) {
    if (auto name = sectionName(l.text)) {
      // Only the first matching section is listed, as in locate; a key that occurs twice in it is
      // listed twice.
      if (inSection) break;
      inSection = sameName(*name, trim(section));
      continue;
    }
    if (auto kl = keyLine(l.text); inSection && kl) keys.emplace_back(kl->key);
  }
  return keys;
}

std::optional<std::string> valueIn(std::string_view content, std::string_view section,
                                   std::string_view key) {
  auto lines = splitLines(content);
  Location loc = locate(lines, trim(section), trim(key));
  if (!loc.key) return std::nullopt;
  // keyLine cannot come back empty here, because locate accepted this very line through it.
  return std::string(keyLine(lines[*loc.key].text)->value);
}

std::optional<std::string> withValue(std::string_view content, std::string_view section,
                                     std::string_view key, std::string_view value) {
  std::string_view keyName = trim(key), sectionText = trim(section);
  // Refuses names that could not be read back: '=' would end the key early, a leading ';' makes a
  // comment, a leading '[' can make a header, and ']' would close the section name too soon. The
  // test for an empty key must come first, since front() needs a character.
  if (keyName.empty() || keyName.find('=') != keyName.npos || keyName.front() == ';' ||
      keyName.front() == '[' || sectionText.find(']') != sectionText.npos ||
      breaksStructure(section) || breaksStructure(key) || breaksStructure(value))
    return std::nullopt;

  auto lines = splitLines(content);
  // A single CRLF anywhere makes it the ending for added lines; existing lines keep their own.
  const std::string eol = content.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  Location loc = locate(lines, sectionText, keyName);

  std::string out;
  // The last line may end without a newline (or with a lone CR): give it a real one.
  auto ending = [&](const Line& l) {
    return !l.ending.empty() && l.ending.back() == '\n' ? l.ending : std::string_view(eol);
  };
  if (content.substr(0, 3) == "\xEF\xBB\xBF") out = "\xEF\xBB\xBF";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (loc.key && i == *loc.key) {
      // The key keeps the file's spelling, but indentation and blanks around '=' go: "  Key = 1"
      // set to 2 becomes "Key=2".
      out.append(keyLine(lines[i].text)->key).append("=").append(value).append(ending(lines[i]));
      continue;
    }
    out.append(lines[i].text).append(ending(lines[i]));
    // The section exists without the key, so the new line goes right after its last line with
    // content.
    if (loc.section && !loc.key && i == loc.lastContentLine)
      out.append(keyName).append("=").append(value).append(eol);
  }
  // A missing section goes to the end; empty content with section a, key k and value v becomes
  // "[a]", then "k=v".
  if (!loc.section) {
    out.append("[").append(sectionText).append("]").append(eol);
    out.append(keyName).append("=").append(value).append(eol);
  }
  return out;
}

bool writeString(std::string_view section, std::string_view key, std::string_view value,
                 const std::string& file) {
  // A file that does not exist yet is treated as empty text, so the first write creates it.
  std::string content;
  if (fs::exists(file)) {
    auto text = loadText(file);
    if (!text) return false;  // unreadable or binary: never overwrite what we cannot keep
    content = std::move(*text);
  }
  auto out = withValue(content, section, key, value);
  // An error code is true on failure, hence the negation. Refused names stop here before the file
  // is touched.
  return out && !fs::writeFileAtomic(file, *out);
}

}  // namespace kv::ini
