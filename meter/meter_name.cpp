#include <algorithm>
#include <cctype>

#include "meter/meter.h"

namespace kv::meter {

namespace {

// What libsigrok takes when it looks for a device; every other setting is the meter's own.
constexpr const char* kScanOptions[] = {"conn", "serialcomm"};

// For an all-blank text `first` is the end and `last` the beginning, so the comparison fails and
// the result is empty.
std::string trimmed(const std::string& s) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  const auto first = std::find_if_not(s.begin(), s.end(), blank);
  const auto last = std::find_if_not(s.rbegin(), s.rend(), blank).base();
  return first < last ? std::string(first, last) : std::string();
}

bool isDriverName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::islower(c) || std::isdigit(c) || c == '-';
  });
}

bool isScanOption(const std::string& key) {
  return std::any_of(std::begin(kScanOptions), std::end(kScanOptions),
                     [&](const char* k) { return key == k; });
}

// Empty parts are kept: "a::b" gives "a", "" and "b". There is at least one part even for an empty
// text, which front() in the parser relies on.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(by, from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

}  // namespace

std::optional<MeterName> parseMeterName(const std::string& text, std::string& error) {
  MeterName m;
  m.text = trimmed(text);
  if (m.text.empty()) {
    error = "no meter is named";
    return std::nullopt;
  }
  const auto parts = split(m.text, ':');
  m.driver = parts.front();
  if (!isDriverName(m.driver)) {
    error = "\"" + m.text + "\" does not start with a driver's name (as in scpi-dmm:conn=...)";
    return std::nullopt;
  }
  for (std::size_t i = 1; i < parts.size(); ++i) {
    // Only the first '=' divides, so a value may hold more of them, but no colon. A trailing colon
    // leaves an empty part, refused below as an option without a value.
    const auto eq = parts[i].find('=');
    const std::string key = eq == std::string::npos ? parts[i] : parts[i].substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : parts[i].substr(eq + 1);
    if (value.empty()) {
      error = "\"" + m.text + "\": option \"" + key + "\" has no value (as in conn=...)";
      return std::nullopt;
    }
    if (!isScanOption(key)) {
      error = "\"" + m.text + "\": libsigrok takes no option \"" + key +
              "\" to find a meter (conn, serialcomm)";
      return std::nullopt;
    }
    if (std::any_of(m.options.begin(), m.options.end(),
                    [&](const auto& o) { return o.first == key; })) {
      error = "\"" + m.text + "\": option \"" + key + "\" is given twice";
      return std::nullopt;
    }
    m.options.emplace_back(key, value);
  }
  return m;
}

}  // namespace kv::meter
