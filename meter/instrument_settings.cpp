/*
 * Reads the [Instruments] section of the ini file into one QuantitySettings per quantity. A table
 * pairs each key with a function that checks its value and stores it; readQuantity walks the table
 * for one quantity and stops at the first value that does not read. Problems are not thrown but
 * left as text in that quantity's `error`. Shared keys are read again for each quantity, so a bad
 * one is reported for all of them.
 */
#include "meter/instrument_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <iterator>

#include "platform/ini/profile.h"

namespace kv::meter {

namespace {

constexpr const char* kSection = "Instruments";
constexpr std::size_t kValueBuffer = 1024;
constexpr double kLongestTimeoutSeconds = 3600;

constexpr double kDefaultSpreads[] = {2, 5, 0.2};  // mV, mA, degC, in the quantities' order

std::string trimmed(const std::string& s) {
  // Takes unsigned char because std::isspace is undefined for negative values, which plain char
  // can give for non-ASCII bytes.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  const auto first = std::find_if_not(s.begin(), s.end(), blank);
  const auto last = std::find_if_not(s.rbegin(), s.rend(), blank).base();
  // For a text of blanks only, `first` is the end and `last` the beginning, so the comparison
  // fails and the result is empty.
  return first < last ? std::string(first, last) : std::string();
}

bool sameKey(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<double> number(const std::string& text) {
  double v = 0;
  const auto* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, v);
  // The whole text must be a number, so "5 mV" is refused. std::from_chars also reads "inf" and
  // "nan", which the last test keeps out.
  if (ec != std::errc() || at != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

// One key of the section: its name (the quantity's key prefixed for per-quantity rows) and
// how its value goes into the settings; false with the reason when it does not read.
struct KeyRow {
  const char* suffix;  // after the quantity's key ("Spread"), or the whole key when shared
  bool perQuantity;
  std::function<bool(const std::string&, host::Quantity, QuantitySettings&, std::string&)> take;
};

bool takeMeter(const std::string& v, host::Quantity, QuantitySettings& s, std::string& why) {
  // An empty value means that no meter is named, which is not an error; `named` is left alone.
  if (v.empty()) return true;
  // Set before parsing, so a name that does not parse still counts as named.
  s.named = true;
  s.meter = parseMeterName(v, why);
  return s.meter.has_value();
}

bool takeChannel(const std::string& v, host::Quantity, QuantitySettings& s, std::string&) {
  // Taken unchecked, since the meter's channels are known only after a scan; left empty, acquire
  // reads the first channel.
  s.read.channel = v;
  return true;
}

bool takeSpread(const std::string& v, host::Quantity q, QuantitySettings& s, std::string& why) {
  const auto n = number(v);
  if (!n || *n < 0) {
    why = "\"" + v + "\" is no spread in " + host::quantityInfo(q).unit + " (a number, 0 or more)";
    return false;
  }
  s.read.spread = *n;
  return true;
}

// Builds the check for one of the count fields, chosen by the member pointer.
std::function<bool(const std::string&, host::Quantity, QuantitySettings&, std::string&)> count(
    int ReadSettings::*field) {
  return [field](const std::string& v, host::Quantity, QuantitySettings& s, std::string& why) {
    const auto n = number(v);
    // Accepts "1e3" as 1000 but refuses "2.5", whose floor is 2. The upper limit keeps the cast to
    // int in range.
    if (!n || *n < 1 || *n != std::floor(*n) || *n > 1e6) {
      why = "\"" + v + "\" is no count of readings (a whole number, 1 or more)";
      return false;
    }
    s.read.*field = static_cast<int>(*n);
    return true;
  };
}

bool takeTimeout(const std::string& v, host::Quantity, QuantitySettings& s, std::string& why) {
  const auto n = number(v);
  if (!n || *n <= 0 || *n > kLongestTimeoutSeconds) {
    // The 3600 in the text repeats kLongestTimeoutSeconds; change both together.
    why = "\"" + v + "\" is no time in seconds (more than 0, at most 3600)";
    return false;
  }
  s.read.timeoutSeconds = *n;
  return true;
}

const std::vector<KeyRow>& keyRows() {
  // Built once, on first use. The order decides which error is reported when several values are
  // bad.
  static const std::vector<KeyRow> rows{
      {.suffix = "", .perQuantity = true, .take = takeMeter},
      {.suffix = "Channel", .perQuantity = true, .take = takeChannel},
      {.suffix = "Spread", .perQuantity = true, .take = takeSpread},
      {.suffix = "SettleReadings",
       .perQuantity = false,
       .take = count(&ReadSettings::settleReadings)},
      {.suffix = "MaxReadings", .perQuantity = false, .take = count(&ReadSettings::maxReadings)},
      {.suffix = "TimeoutSeconds", .perQuantity = false, .take = takeTimeout},
  };
  return rows;
}

std::string keyOf(const KeyRow& row, host::Quantity q) {
  // For a quantity whose key is K the per-quantity rows give K, KChannel and KSpread; a shared row
  // is the same key for every quantity.
  return row.perQuantity ? std::string(host::quantityInfo(q).key) + row.suffix : row.suffix;
}

bool isKnownKey(const std::string& key) {
  for (const auto& row : keyRows())
    for (const auto& q : host::quantities())
      if (sameKey(key, keyOf(row, q.quantity))) return true;
  return false;
}

std::string lineOf(const std::string& key) { return "kvValmo.ini, [Instruments] " + key + ": "; }

QuantitySettings readQuantity(host::Quantity q, std::size_t index, const std::string& iniFile,
                              const std::vector<std::string>& keys) {
  QuantitySettings s;
  // Set before the rows are read, so a Spread key in the file replaces it.
  s.read.spread = kDefaultSpreads[index];
  for (const auto& row : keyRows()) {
    const std::string key = keyOf(row, q);
    const auto present = std::find_if(keys.begin(), keys.end(),
                                      [&](const std::string& k) { return sameKey(k, key); });
    // An absent key keeps its default. A key present without a value goes on to its check, where
    // an empty spread, count or timeout is an error.
    if (present == keys.end()) continue;
    const std::string value = trimmed(ini::readString(kSection, key, "", iniFile, kValueBuffer));
    std::string why;
    if (!row.take(value, q, s, why)) {
      s.error = lineOf(key) + why;
      return s;
    }
  }
  // Compared only after all rows, because either number may come from the file or be a default.
  // Equal numbers pass; 3 against 5 does not.
  if (s.read.maxReadings < s.read.settleReadings)
    s.error = lineOf("MaxReadings") + "fewer readings (" + std::to_string(s.read.maxReadings) +
              ") than SettleReadings (" + std::to_string(s.read.settleReadings) + ")";
  return s;
}

}  // namespace

const QuantitySettings& InstrumentSettings::of(host::Quantity q) const {
  // `quantities` runs parallel to host::quantities(), so the index found in one serves the other.
  for (std::size_t i = 0; i < host::quantities().size(); ++i)
    if (host::quantities()[i].quantity == q) return quantities[i];
  return quantities.front();
}

InstrumentSettings readInstrumentSettings(const std::string& iniFile) {
  InstrumentSettings all;
  const auto keys = ini::readKeys(kSection, iniFile);
  // Only the first unknown key is kept. It is reported for each quantity that has no error of its
  // own, so a more specific message is not overwritten.
  const auto unknown = std::find_if(keys.begin(), keys.end(),
                                    [](const std::string& k) { return !isKnownKey(trimmed(k)); });
  for (std::size_t i = 0; i < host::quantities().size(); ++i) {
    auto& s = all.quantities[i];
    s = readQuantity(host::quantities()[i].quantity, i, iniFile, keys);
    // A key that is not one of the section's may be a misspelt one of any quantity's.
    if (unknown != keys.end() && s.error.empty())
      s.error = lineOf(trimmed(*unknown)) + "no such setting";
  }
  return all;
}

}  // namespace kv::meter
