// The calibration plug-in's state: one object for the loaded library, shared by every
// instance of the control (tests make a fresh one each). It starts zeroed, as a freshly
// loaded library's state does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calibration/cal_tables.h"
#include "gauge/cal_style.h"
#include "gauge/commands.h"
#include "gauge/df_block.h"
#include "host/host_device.h"
#include "platform/clock/clock.h"
#include "platform/ui/dialogs.h"

namespace kv::cal {

constexpr int16_t kTrue = -1;  // booleans kept in 16-bit integers

struct CalModule {
  // Bound at each show: the host's device object and what its container lends.
  host::HostDevice* gHost = nullptr;
  Clock* clock = nullptr;
  ui::Dialogs* dialogs = nullptr;

  std::string IniFile;
  int16_t CalStyle = 0;
  std::string StyleProblem;  // why no step may run: the settings name no known style
  int16_t CalDebug = 0;
  int16_t DeviceAddress = 0;
  int16_t ForceCCA = 0;
  int16_t InCalMode = 0;
  int16_t CalModeFlag = 0;
  int16_t CcaCancel = 0;
  bool GaugeSilent = false;  // the last probe, or the last exit, had no answer

  CalTables tables;
  // The two calibration rows as the gauge last gave them, and the procedures' patches.
  gauge::DFBlock CalRow1{gauge::kCalRow1Subclass, 0};
  gauge::DFBlock CalRow2{gauge::kCalRow2Subclass, 0};
  // What the step under way asked the gauge to store: the rows as last sent, and the names of
  // the constants the gauge measures by itself. Its record names them when the rows cannot be
  // read back.
  std::optional<std::pair<gauge::DFBlock, gauge::DFBlock>> SentRows;
  std::vector<std::string> GaugeMeasures;

  // What the style places where, and which commands it answers.
  const gauge::CalStyle& style() const { return gauge::calStyle(CalStyle); }
};

}  // namespace kv::cal
