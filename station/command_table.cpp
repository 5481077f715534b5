#include "station/command_table.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include "platform/text/escape.h"

namespace kv::app {
namespace {

// The character an escape inside quotes stands for, from line[i] (the backslash) on; i is
// left at its last character. Nothing for a backslash that starts no escape.
std::optional<char> unescape(const std::string& line, size_t& i) {
  if (i + 1 >= line.size()) return std::nullopt;
  char c = 0;
  switch (line[i + 1]) {
    case '"':
    case '\\':
      c = line[i + 1];
      break;
    case 'n':
      c = '\n';
      break;
    case 'r':
      c = '\r';
      break;
    case 't':
      c = '\t';
      break;
    case 'x': {
      unsigned v = 0;
      if (i + 3 >= line.size()) return std::nullopt;
      auto [end, ec] = std::from_chars(line.data() + i + 2, line.data() + i + 4, v, 16);
      if (ec != std::errc() || end != line.data() + i + 4) return std::nullopt;
      i += 3;
      return static_cast<char>(v);
    }
    default:
      return std::nullopt;
  }
  ++i;
  return c;
}

}  // namespace

bool splitWords(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool inWord = false, inQuote = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (inQuote) {
      std::optional<char> escapedChar = c == '\\' ? unescape(line, i) : std::nullopt;
      if (escapedChar) {
        word += *escapedChar;
      } else if (c == '"') {
        inQuote = false;
      } else {
        word += c;
      }
    } else if (c == '"') {
      inQuote = inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inQuote) return false;
  if (inWord) words.push_back(word);
  return true;
}

namespace script {

std::string escaped(const std::string& s, char quote) {
  const char prefixed[] = {'\\', quote, '\0'};
  return text::escapeControls(s, std::string_view(prefixed, quote ? 2 : 1));
}

std::string quoted(const std::string& s) { return "\"" + escaped(s, '"') + "\""; }

std::string hexBytes(const uint8_t* b, size_t n) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

bool namedBy(std::string_view name, const std::string& word) {
  return name.substr(0, name.find(' ')) == word;
}

bool names(std::string_view name, const std::vector<std::string>& words) {
  const size_t blank = name.find(' ');
  if (name.substr(0, blank) != words[0]) return false;
  return blank == std::string_view::npos ||
         (words.size() > 1 && name.substr(blank + 1) == words[1]);
}

std::string usageOf(std::string_view name, const std::string& usage) {
  return std::string(name) + (usage.empty() ? "" : " ") + usage;
}

bool readFor(std::string_view name, const std::string& usage, const ArgSpec& rules, Fits fits,
             const std::vector<std::string>& words, Args& args, std::string& failure) {
  const size_t skip = name.find(' ') == std::string_view::npos ? 1 : 2;
  std::string bad;
  auto read = readArgs(rules, std::vector<std::string>(words.begin() + skip, words.end()), bad);
  if (!read) {
    failure = "usage: " + usageOf(name, usage);
    if (!bad.empty()) failure += " (" + quoted(bad) + " does not fit)";
    return false;
  }
  std::string why;
  if (fits && !fits(*read, why)) {
    failure = why.empty() ? "usage: " + usageOf(name, usage) : why;
    return false;
  }
  args = std::move(*read);
  return true;
}

}  // namespace script
}  // namespace kv::app
