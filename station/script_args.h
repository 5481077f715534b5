// The words of a script command, checked against their rules and read once, before the
// command runs: a handler never meets a number that is out of range, infinite or not a number.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::app::script {

// What one word may be.
struct ArgRule {
  enum class Kind { Text, Hex, Integer, Real, OneOf, Pair };
  Kind kind = Kind::Text;
  double min = 0, max = 0;   // inclusive; Hex from 0
  const char* choices = "";  // OneOf: "cal|chem"
};

constexpr ArgRule text() { return {}; }
constexpr ArgRule hex(unsigned max) { return {ArgRule::Kind::Hex, 0, double(max)}; }
constexpr ArgRule integer(long min, long max) {
  return {ArgRule::Kind::Integer, double(min), double(max)};
}
constexpr ArgRule real(double min, double max) { return {ArgRule::Kind::Real, min, max}; }
constexpr ArgRule oneOf(const char* choices) { return {ArgRule::Kind::OneOf, 0, 0, choices}; }
// NAME=VALUE with a name.
constexpr ArgRule pair() { return {ArgRule::Kind::Pair}; }

// A NAME=VALUE word a command may end with.
struct OptionRule {
  const char* name;
  ArgRule value;
};

// A command's words after its name: the fixed ones, then between minRest and maxRest more
// that each follow `rest`, then options.
struct ArgSpec {
  std::vector<ArgRule> fixed{};
  ArgRule rest{};
  size_t minRest = 0, maxRest = 0;
  std::vector<OptionRule> options{};
};

// The words as read.
struct Args {
  std::vector<std::string> words;  // fixed and rest, as written
  std::vector<double> values;      // each word's number (0 for a word that is none)
  std::vector<std::pair<std::string, double>> options;  // in the order written

  template <class T>
  T as(size_t i) const {
    return static_cast<T>(values[i]);
  }
  std::optional<double> option(std::string_view name) const;
};

// The word's number when it follows the rule (0 for a rule that reads none); nothing when it
// does not follow it.
std::optional<double> readWord(const ArgRule& rule, const std::string& word);
// Nothing when a word does not follow its rule (that word in `bad`) or there are too few or
// too many (`bad` left empty).
std::optional<Args> readArgs(const ArgSpec& rules, const std::vector<std::string>& words,
                             std::string& bad);

}  // namespace kv::app::script
