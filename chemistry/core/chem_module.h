// The chemistry plug-in's state: one object for the loaded library (tests make a fresh one),
// and the small interfaces through which the core reports, logs and shows progress without
// knowing the screens.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/cfg_reader.h"
#include "host/host_device.h"
#include "platform/clock/clock.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"

namespace kv::chem {

constexpr int32_t kShownFailure = 999;  // a failure already shown to the user

// Error reporting and the UI log (the screens implement them).
class ChemReporting {
 public:
  virtual ~ChemReporting() = default;
  virtual void ReportCommError(int32_t code) = 0;
  virtual void WriteUILog(const std::string& text) = 0;
};

// The progress window.
class ChemProgress {
 public:
  virtual ~ChemProgress() = default;
  virtual void DoProgress(const std::string& caption, const std::string& label) = 0;
  virtual void SetProgress(int16_t value) = 0;
  virtual void StopProgress() = 0;
};

// The subclass IDs of the chemistry tables in the connected device; -1 until located.
struct ChemTableLocations {
  int32_t OCVa = -1, OCVb = -1, Rb = -1, RbHi = -1, RbLo = -1, Ra0 = -1, Ra0x = -1;
};

struct ChemModule {
  host::HostDevice* gHost = nullptr;
  host::CfgReader* reader = nullptr;  // the parameter-file reader library
  Clock* clock = nullptr;
  ui::Dialogs* dialogs = nullptr;
  ChemReporting* reporting = nullptr;
  ChemProgress* progress = nullptr;

  uint8_t gMacCmd = 0;
  std::string gDeviceType = "0000";
  std::array<uint8_t, 2> gFwVersion{0, 0};  // major, minor
  std::string gDeviceKey;
  std::string gTargetInfo;
  bool gCommFailed = false;
  ui::Label* gStatusLabel = nullptr;
  std::string pluginFolder;  // no trailing separator
  std::string hostFolder;    // the plug-in folder less its last 7 characters

  // The device description and where its chemistry tables live.
  std::string gEncrFile;
  ChemTableLocations tables;

  // The error reporter's state.
  int32_t NoAckCount = 0;
  bool IgnoreErrors = false;
  // While set, the UI log shows written data as "**": the full-access key is a secret.
  bool MaskLoggedData = false;
  // FastProgramming: chemistry writes batched by block, and writes and image reads waiting for
  // the gauge instead of fixed pauses.
  bool fastProgramming = false;
  // The last box the user was shown: what a failed operation's record says.
  std::string lastTold;
};

// A box with the plug-in's title, when there is someone to show it to.
void tellUser(ChemModule& m, const std::string& text);
// Loads a parameter file into the reader library without its own message boxes: the caller
// says what went wrong. 0, or the reader's status.
int32_t loadCfgQuietly(ChemModule& m, const std::string& path);
void unloadCfg(ChemModule& m);

}  // namespace kv::chem
