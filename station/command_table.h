// A line of words as the station's commands read it: split into words, its command found in a
// table of rows, and its words checked against that row's rules before anything runs. Every
// face that takes command lines (scripts, the simulator's control lines, the command line's
// sim words) reads them here, so a usage or a refusal reads the same in each.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "station/script_args.h"

namespace kv::app {

// Splits a line into words: blanks separate, double quotes group (with \" and \\).
// False when a quote is left open.
bool splitWords(const std::string& line, std::vector<std::string>& words);

namespace script {

// A printed field on one line: a backslash, line breaks, tabs and other control characters
// written as the quoting rules read them back (\\, \n, \r, \t, \xHH); `quote` too when given.
std::string escaped(const std::string& s, char quote = 0);
std::string quoted(const std::string& s);
// Bytes as the words print them: "0A FF 12".
std::string hexBytes(const uint8_t* b, size_t n);

// A further check of a command's words that their rules cannot make; false with the reason,
// or with none for the usage.
using Fits = bool (*)(const Args& a, std::string& failure);

// One command: "wait", or a name and its first word ("sim cca"); the usage of the words
// after the name; their rules; what runs them once they fit.
template <class Handler>
struct Command {
  const char* name;
  std::string usage;
  ArgSpec args;
  Handler run;
  Fits fits = nullptr;
};

// Whether a row's name starts with `word`.
bool namedBy(std::string_view name, const std::string& word);
// Whether the row is the one the line names: its first word, and its second when it has one.
bool names(std::string_view name, const std::vector<std::string>& words);
std::string usageOf(std::string_view name, const std::string& usage);
// The words after the row's name read by its rules; false with the usage and the word that
// does not fit.
bool readFor(std::string_view name, const std::string& usage, const ArgSpec& rules, Fits fits,
             const std::vector<std::string>& words, Args& args, std::string& failure);

// Whether any row of the table starts with the line's first word.
template <class Handler>
bool owns(std::span<const Command<Handler>> table, const std::string& word) {
  for (const auto& c : table)
    if (namedBy(c.name, word)) return true;
  return false;
}

// The row a line names and its words read, or null with the reason: "usage: ..." with the
// usages of every row its first word starts, when its second names none of them.
template <class Handler>
const Command<Handler>* parse(std::span<const Command<Handler>> table,
                              const std::vector<std::string>& words, Args& args,
                              std::string& failure) {
  const Command<Handler>* found = nullptr;
  std::string group;
  for (const auto& c : table) {
    if (!namedBy(c.name, words[0])) continue;
    group += (group.empty() ? "" : " | ") + usageOf(c.name, c.usage);
    if (names(c.name, words)) found = &c;
  }
  if (group.empty()) {
    failure = "unknown command \"" + words[0] + "\"";
    return nullptr;
  }
  if (!found) {
    failure = "usage: " + group;
    return nullptr;
  }
  if (!readFor(found->name, found->usage, found->args, found->fits, words, args, failure))
    return nullptr;
  return found;
}

}  // namespace script
}  // namespace kv::app
