/*
 * Reads the debug switch and the calibration style from the target settings file and checks the
 * style against the gauge's style table. The value is stripped of blanks and comment, parsed whole
 * and then looked up. Each failure returns at once with `style` still -1 and a sentence in
 * `problem`, so a caller looks at `problem` before it uses the style.
 */
#include "calibration/cal_settings.h"

#include <charconv>
#include <string_view>

#include "gauge/cal_style.h"
#include "platform/fs/files.h"
#include "platform/ini/profile.h"

namespace kv::cal {
namespace {

constexpr const char* kSection = "SoftwareCalibration";
constexpr const char* kStyleKey = "CalStyle";
constexpr size_t kValueBuffer = 256;

// The value without blanks around it and without a trailing "; comment".
std::string_view bare(std::string_view v) {
  // Without a ';' find gives npos and substr keeps the whole text. " 2 ; style two" ends up as
  // "2".
  v = v.substr(0, v.find(';'));
  const auto first = v.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return v.substr(first, v.find_last_not_of(" \t") - first + 1);
}

const gauge::CalStyle* styleOf(std::string_view v) {
  int code = 0;
  const auto r = std::from_chars(v.data(), v.data() + v.size(), code);
  // from_chars stops at the first foreign character: 6x parses as 6 with the x left over, so the
  // end pointer must be checked too.
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return nullptr;
  return gauge::findCalStyle(code);
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

CalSettings readCalSettings(const std::string& path) {
  CalSettings s;
  s.debug = static_cast<int16_t>(ini::readInt(kSection, "CalDebug", 0, path));
  const std::string key = std::string("[") + kSection + "] " + kStyleKey;
  const std::string cannotRun = "No calibration step can run until it names the device's style (" +
                                gauge::calStyleRange() + ").";
  if (path.empty()) {
    s.problem = "No target settings file was given, so the calibration style (" + key +
                ") is not known. " + cannotRun;
    return s;
  }
  if (!fs::exists(path)) {
    s.problem = "The target settings file " + quoted(path) +
                " does not exist, so the calibration style (" + key + ") is not known. " +
                cannotRun;
    return s;
  }
  const std::string raw = ini::readString(kSection, kStyleKey, "", path, kValueBuffer);
  // A view into `raw`, which therefore has to live until the last use of `value`.
  const std::string_view value = bare(raw);
  if (value.empty()) {
    s.problem = "The target settings file " + quoted(path) + " has no calibration style (" + key +
                "). " + cannotRun;
    return s;
  }
  const gauge::CalStyle* style = styleOf(value);
  if (!style) {
    s.problem = "The calibration style in " + quoted(path) + " (" + key + "=" + std::string(value) +
                ") is not one this plug-in knows. " + cannotRun;
    return s;
  }
  s.style = static_cast<int16_t>(style->code);
  return s;
}

}  // namespace kv::cal
