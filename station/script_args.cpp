/*
 * Checks a command's words against its rules and turns them into numbers in one pass. readArgs
 * first sets aside the options at the end, then checks the count, and then passes each word with
 * its rule to readWord. A single bad word fails the whole command, so a caller gets a full Args or
 * nothing. Nothing is kept between calls.
 */
#include "station/script_args.h"

#include <charconv>
#include <cmath>

namespace kv::app::script {
namespace {

// The whole word is the number.
template <class T, class... Base>
bool whole(const std::string& s, T& out, Base... base) {
  // from_chars ignores the locale and accepts no leading space, plus sign or 0x. It may stop
  // early, as at the s of "0.5s", so the end pointer is compared too.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base...);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

// Compares whole choices between the bars, so "ca" does not match "cal|chem".
bool listed(const char* choices, const std::string& word) {
  std::string_view rest(choices);
  while (true) {
    size_t bar = rest.find('|');
    if (rest.substr(0, bar) == word) return true;
    if (bar == std::string_view::npos) return false;
    rest.remove_prefix(bar + 1);
  }
}

// The result points into the rules and is valid only as long as they are.
const OptionRule* optionFor(const ArgSpec& rules, const std::string& word) {
  size_t eq = word.find('=');
  if (eq == std::string::npos) return nullptr;
  for (const auto& o : rules.options)
    if (word.compare(0, eq, o.name) == 0 && eq == std::char_traits<char>::length(o.name)) return &o;
  return nullptr;
}

}  // namespace

std::optional<double> Args::option(std::string_view name) const {
  std::optional<double> found;
  for (const auto& [n, v] : options)
    if (n == name) found = v;  // the last one written counts
  return found;
}

std::optional<double> readWord(const ArgRule& rule, const std::string& word) {
  switch (rule.kind) {
    case ArgRule::Kind::Text:
      // The 0 only says that the word fits; it is not a number read from it.
      return 0.0;
    case ArgRule::Kind::OneOf:
      return listed(rule.choices, word) ? std::optional<double>(0.0) : std::nullopt;
    case ArgRule::Kind::Pair:
      return word.find('=') != std::string::npos && word[0] != '=' ? std::optional<double>(0.0)
                                                                   : std::nullopt;
    case ArgRule::Kind::Hex: {
      unsigned long v = 0;
      // The length limit counts leading zeros too and keeps the value within 32 bits.
      if (word.size() > 8 || !whole(word, v, 16) || double(v) > rule.max) return std::nullopt;
      return double(v);
    }
    case ArgRule::Kind::Integer: {
      long long v = 0;
      if (!whole(word, v) || double(v) < rule.min || double(v) > rule.max) return std::nullopt;
      return double(v);
    }
    case ArgRule::Kind::Real: {
      double v = 0;
      // from_chars reads "inf" and "nan" as numbers. NaN is neither below min nor above max, so
      // without the finite test it would pass.
      if (!whole(word, v) || !std::isfinite(v) || v < rule.min || v > rule.max) return std::nullopt;
      return v;
    }
  }
  return std::nullopt;
}

std::optional<Args> readArgs(const ArgSpec& rules, const std::vector<std::string>& words,
                             std::string& bad) {
  bad.clear();
  // Walks back from the end while the words are options: "3E 01 addr=16" leaves end at 2. An
  // option before a plain word is not reached and is later read as a plain word.
  size_t end = words.size();
  while (end > 0 && optionFor(rules, words[end - 1])) --end;
  // The sums must not wrap, so a maxRest of SIZE_MAX works only for a command with no fixed words.
  if (end < rules.fixed.size() + rules.minRest || end > rules.fixed.size() + rules.maxRest)
    return std::nullopt;
  Args args;
  for (size_t i = 0; i < end; ++i) {
    auto v = readWord(i < rules.fixed.size() ? rules.fixed[i] : rules.rest, words[i]);
    if (!v) {
      bad = words[i];
      return std::nullopt;
    }
    args.words.push_back(words[i]);
    args.values.push_back(*v);
  }
  for (size_t i = end; i < words.size(); ++i) {
    const OptionRule* o = optionFor(rules, words[i]);
    auto v = readWord(o->value, words[i].substr(words[i].find('=') + 1));
    if (!v) {
      bad = words[i];
      return std::nullopt;
    }
    args.options.emplace_back(o->name, *v);
  }
  return args;
}

}  // namespace kv::app::script
