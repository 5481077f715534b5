// The calibration plug-in's state: one object for the loaded library, shared by every
// instance of the control (tests make a fresh one each). It starts zeroed, as a freshly
// loaded library's state does.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "calibration/cal_tables.h"
#include "host/host_device.h"
#include "platform/clock/clock.h"
#include "platform/ui/dialogs.h"

namespace kv::cal {

// Where the calibration fields lie in the two rows for a style; -1: the style has none.
struct CalPositions {
  int TempOffsetPos = -1;
  int CCGainPos = -1;
  bool CCGainInRow2 = false;
  int CCDeltaPos = -1;
  int CCOffsetPos = -1;
  int Row2WordPos = -1;
  int BoardOffsetPos = -1;
  int VoltScalePos = -1;
};
CalPositions positionsFor(int16_t calStyle);

constexpr int16_t kTrue = -1;  // booleans kept in 16-bit integers

struct CalModule {
  // Bound at each show: the host's device object and what its container lends.
  host::HostDevice* gHost = nullptr;
  Clock* clock = nullptr;
  ui::Dialogs* dialogs = nullptr;

  std::string IniFile;
  int16_t CalStyle = 0;
  int16_t CalDebug = 0;
  int16_t DeviceAddress = 0;
  int16_t ForceCCA = 0;
  int16_t InCalMode = 0;
  int16_t CalModeFlag = 0;
  int16_t CcaCancel = 0;

  CalTables tables;
  CalPositions positions;
  std::array<uint8_t, 256> CalRow1{};
  std::array<uint8_t, 256> CalRow2{};
};

}  // namespace kv::cal
