// A host session: the host folder and its settings, the device back-end, the identified
// gauge, and the plug-in controls created in it. Shared by the window and the script runner;
// no Qt here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/meter_source.h"
#include "host/plugin_library.h"
#include "platform/clock/clock.h"
#include "platform/fs/files.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/window.h"
#include "sim/sim_gauge.h"
#include "station/bus_log.h"
#include "station/i2c_sys.h"
#include "station/station_records.h"

namespace kv::app {

struct SimChoice {
  std::optional<int> style;                      // default: "CalStyle" of the device's target INI
  std::optional<uint16_t> deviceType, firmware;  // default: the first device in "Targets"
  bool sealed = false;
  std::optional<int32_t> flashWriteMs;  // default: the simulator's
  std::string description;              // default: the target's [DataFlash] Defaults
};

struct DeviceChoice {
  enum class Kind { Sim, I2c } kind = Kind::Sim;
  SimChoice sim;
  std::string i2cPath;
  // The system calls the adapter's node is opened with; empty: the kernel's.
  std::function<std::unique_ptr<I2cSys>()> i2cSys;
};

// How the host names an identified gauge: device type 0x0550 with firmware 0x0110 is the
// device string "550.1.10" and the device key "550_1_10".
struct Identity {
  uint16_t deviceType = 0, firmware = 0;
  std::string deviceString, deviceKey;
};
Identity identityOf(uint16_t deviceType, uint16_t firmware);
// The device type and firmware words a device key names; nothing for text that is none.
std::optional<std::pair<uint16_t, uint16_t>> parseDeviceKey(const std::string& key);

// Plug-in kinds the host knows: "cal" and "chem".
struct PluginKind {
  std::string name;     // "cal"
  std::string library;  // "libkv52r280Cal.so"
};
const std::vector<PluginKind>& pluginKinds();

class HostSession {
 public:
  struct Plugin {
    std::string kind;
    std::unique_ptr<host::PluginLibrary> library;
    std::unique_ptr<host::Container> container;
    std::unique_ptr<host::PluginControl> control;  // null when the library could not be used
    std::string failure;                           // why, for the user
    // The plug-in's own current folder: the one its last call left, made current around each
    // call into it, the caller's made current again after (the chemistry plug-in works from
    // its plug-in folder, the host's paths mean the caller's).
    fs::HeldFolder folder;
  };

  // `hostFolder` with or without a trailing '/'. The records name the pack and the operator
  // of `names` when given (a station that knew them before its session), else their own.
  HostSession(std::string hostFolder, Clock& clock, ui::Dialogs& dialogs,
              PackAndOperator* names = nullptr);
  ~HostSession();

  // Each returns false with a reason for the user.
  bool checkFolder(std::string* error) const;
  bool openDevice(const DeviceChoice& choice, std::string* error);
  // Asks the gauge who it is. A simulated gauge is known from its opening already, so a
  // failure leaves its identity as it was.
  bool identify(std::string* error);
  // After an identify that failed: the gauge answered at its ROM-mode address instead.
  bool inRomMode() const { return inRomMode_; }
  static const char* const kInRomMode;  // what identify says of such a gauge
  // A stand-in device that never answers (772), for a session whose device could not be
  // opened: the plug-ins still run and report the missing gauge themselves.
  void useAbsentDevice();

  // Loads the kind's library from the plug-in folder, creates its control and sets the
  // host's properties. Never null; `control` is null when it failed (see `failure`). Every
  // handler of the control then runs in the plug-in's own folder (Plugin::folder).
  Plugin& loadPlugin(const std::string& kind);
  void showAll();
  void terminateAll();
  // Every plug-in gone, its controls before its library: for a session whose device changes,
  // whose plug-ins hold the old one.
  void unloadPlugins();

  const std::string& hostFolder() const { return hostFolder_; }  // ends with '/'
  std::string pluginFolder() const { return hostFolder_ + "Plugins"; }
  std::string targetIniPath() const;  // empty until identified
  const Identity& identity() const { return identity_; }
  uint8_t macRegister() const { return mac_; }
  host::HostDevice* device() const { return device_.get(); }
  sim::SimGauge* simulator() const { return sim_; }
  ui::WindowSystem& windows() { return windows_; }
  ui::Hwnd mainWindow() const { return mainWindow_; }
  std::vector<std::unique_ptr<Plugin>>& plugins() { return plugins_; }
  // The records of the operations run in this session, and the pack and operator they name.
  StationRecords& records() { return *records_; }
  // Every transfer at the device boundary, whichever device the session has now.
  BusLog& busLog() { return busLog_; }
  // kvValmo.ini [Records] Station, else the machine's host name.
  std::string station() const;
  // The station's instruments (kvValmo.ini [Instruments]), offered to the plug-ins through
  // whichever device the session has; a station without them has NoMeters.
  host::MeterSource& meters() { return *meters_; }
  // Another source for the same place (a test's, or one read from new settings).
  void setMeters(std::unique_ptr<host::MeterSource> meters);

 private:
  std::string targetFor(const std::string& deviceKey) const;
  StationFacts stationFacts() const;
  void setDevice(std::unique_ptr<host::HostDevice> device);
  void releaseControls();
  std::vector<uint8_t> accessRegisters() const;
  bool answersInRomMode() const;
  static constexpr int16_t kRomModeAddress = 0x16;

  std::string hostFolder_;
  Clock& clock_;
  ui::Dialogs& dialogs_;
  // Declared first so that the libraries are unloaded last: the window system may hold
  // window procedures that a plug-in's code made.
  std::vector<std::unique_ptr<Plugin>> plugins_;
  ui::WindowSystem windows_;
  ui::Hwnd mainWindow_;
  std::unique_ptr<host::MeterSource> meters_;
  std::unique_ptr<host::HostDevice> device_;
  // After the device, so that it goes first: it detaches from the device it listens to.
  BusLog busLog_{clock_};
  sim::SimGauge* sim_ = nullptr;
  uint8_t mac_ = 0;
  bool inRomMode_ = false;
  Identity identity_;
  std::string targetRel_;
  std::string backend_;
  // Last, so that it goes first: it detaches from the device it records.
  std::unique_ptr<StationRecords> records_;
};

}  // namespace kv::app
