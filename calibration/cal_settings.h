// The plug-in's settings in the device's target settings file, section "SoftwareCalibration".
// The calibration style decides where every constant lies in the gauge's rows, so a file that
// does not name a style the table knows leaves no step anything it may write.
#pragma once

#include <cstdint>
#include <string>

namespace kv::cal {

struct CalSettings {
  int16_t style = -1;   // a code of the style table, or -1 when there is none
  int16_t debug = 0;    // 1 turns the debug display on
  std::string problem;  // why no calibration step can run; empty when the style is known
};

CalSettings readCalSettings(const std::string& path);

}  // namespace kv::cal
