// The chemistry control "UserContrlChem": its task screen (tabs, task lists, task panels),
// its INI files and the device identification at each show, and the window hook for the
// mouse wheel. Everything runs on the host's user-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "chemistry/core/chem_module.h"
#include "chemistry/screens/error_reporting.h"
#include "chemistry/screens/mouse_wheel.h"
#include "chemistry/screens/progress_window.h"
#include "host/cfg_reader.h"
#include "host/plugin_control.h"
#include "platform/ui/controls.h"
#include "platform/ui/flex_grid.h"

namespace kv::chem {

class ChemControl : public host::PluginControl {
 public:
  ChemControl(host::Container& container, ChemModule& module);
  ~ChemControl() override;

  // The public interface, in the order of its automation interface.
  std::string m_sDeviceInfo;
  void InitGlobals();
  void InitScreen();
  void UnboldTaskGroupTabs();
  void BlackenTaskGroupTabs();
  void BlackenTaskList();
  void UnboldTaskList();
  void getDevicestring();
  void InitENCR_XCFG();
  void InitChemistry();

  void AdvanceTask();
  void SortChemGrid(ui::FlexGrid& grid, bool byId);
  ui::Form* FindFormByHwnd(ui::Hwnd window);
  // True when the gauge answered both queries.
  bool QueryDeviceInfo();
  void StartUp();

  // Fields.
  std::string m_sTargetInfo, m_sDevice, m_sFwVersion, m_sEncrFile, m_sChemFile;
  bool m_bBusy = false;  // a long operation runs: clicks that start bus work or move the screen
                         // do nothing
  int16_t m_iTaskGroup = 0, m_iTask = 0;
  int16_t m_aiGroupTask[3] = {0, 2, 3};

  ChemModule& module() { return m_; }
  host::CfgReader& reader() { return *reader_; }
  ProgressWindow& progress() { return progress_; }

 protected:
  void onShow() override;
  void onTerminate() override;

 private:
  void buildScreen();
  void buildChemistryPanels();
  void buildImagePanels();
  void registerMembers();
  void connectChemistryList();
  void connectImagePanels();
  void connectCustomChemistry();
  void guarded(const std::function<void()>& handler);
  std::function<void()> whenIdle(std::function<void()> handler);
  void exclusive(const std::function<void()>& operation);
  void selectCustomFile();
  void writeCustom();
  void readChemFile();
  void readBack(const std::string& file);
  void readImage(bool rom);
  void saveImage(const std::string& file, bool rom, const std::array<uint16_t, 2>& key);
  std::optional<std::array<uint16_t, 2>> fullAccessKey(const char* notDone);
  std::optional<uint8_t> programRowCode();
  void writeImage(bool rom);
  void writeImageFile(const std::string& file, bool rom, const std::array<uint16_t, 2>& key,
                      uint8_t code);
  bool leaveFoundRomMode();
  void offerNewestBackup();
  void selectChemistry(int row);
  void chemistryButton(int index);
  void updateFromList();
  void clickTab(int g);
  void clickTask(int t);
  void hoverTab(int g);
  void hoverTask(int t);
  void setVersionLabel();
  void readAdvancedTasks();
  template <class T>
  T& get(const char* name, int index = -1) {
    return surface().get<T>(name, index);
  }

  ChemModule& m_;
  ScreenReporting reporting_;
  ProgressWindow progress_;
  std::unique_ptr<host::CfgReader> reader_;
  WheelHook wheel_;
  ui::ControlArray<ui::TextBox> txtTaskGroup_;
  ui::ControlArray<ui::PictureBox> picTaskGroup_, picTask_;
  ui::ControlArray<ui::Label> lblTaskList_;
};

}  // namespace kv::chem
