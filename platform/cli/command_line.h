// A program's command line: options by a table, read with Qt's command-line parser, and the
// one-line refusal a program gives for a command line it does not understand.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kv::cli {

// One option: its names ("h" and "help"; a one-letter name is a short option) and, for one
// that takes a value, the value's name in the usage.
struct Option {
  std::vector<std::string> names;
  std::string valueName;  // empty: a switch
  bool takesValue() const { return !valueName.empty(); }
  // The name the usage shows and the parse reports: the first long one.
  std::string name() const;
};

// One option as the command line gave it, under its Option::name().
struct Given {
  std::string name;
  std::string value;  // empty for a switch
};

struct CommandLine {
  std::vector<Given> options;      // in the order given
  std::vector<std::string> words;  // the rest, and everything after "--"
  bool has(const std::string& name) const;
};

struct ParseRules {
  // "-1250" is a word, not an option: a value that may be negative.
  bool negativeNumbersAreWords = false;
};

// `args` without the program's name. Nothing, with the reason on one line in `error`
// ("unknown option --foo", "--script needs a value", "--sealed takes no value"), for a command
// line the table does not allow. Needs no QCoreApplication.
std::optional<CommandLine> parse(const std::vector<Option>& table,
                                 const std::vector<std::string>& args, std::string& error,
                                 ParseRules rules = {});

// One option and what it sets in a program's options `T`; `apply` says what the value should
// be, after "--NAME is ", when it is not.
template <class T>
struct OptionRow {
  Option option;
  bool (*apply)(T& target, const std::string& value, std::string& why);
};

// Parses by the rows and applies each option given, in the order given.
template <class T>
std::optional<CommandLine> parseInto(const std::vector<OptionRow<T>>& rows,
                                     const std::vector<std::string>& args, T& target,
                                     std::string& error, ParseRules rules = {}) {
  std::vector<Option> table;
  for (const auto& row : rows) table.push_back(row.option);
  auto line = parse(table, args, error, rules);
  if (!line) return std::nullopt;
  for (const Given& given : line->options)
    for (const auto& row : rows)
      if (row.option.name() == given.name && !row.apply(target, given.value, error)) {
        error = "--" + given.name + " is " + error;
        return std::nullopt;
      }
  return line;
}

// "kvvalmo: unknown option --foo (kvvalmo --help lists the options)"
std::string refusal(const std::string& program, const std::string& error);

}  // namespace kv::cli
