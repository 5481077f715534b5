// The calibration control "Cal": its screen (two pages, four calibration frames, the live
// display grids and the waiting window), its public members, and the routines that frame a
// calibration step. Everything runs on the host's user-interface thread; waits process
// pending messages, so the scan tick and clicks can run inside them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "calibration/cal_module.h"
#include "calibration/cal_procedures.h"
#include "host/meter_source.h"
#include "host/plugin_control.h"
#include "platform/ui/chart.h"
#include "platform/ui/controls.h"
#include "platform/ui/flex_grid.h"

namespace kv::cal {

// The checks of the step handlers, beside the numbers the procedures return; each ends the
// step before it calibrates anything.
constexpr int32_t kLoadFlows = 8;  // an offset step with a load current
// The automatic offset calibration went on past its 20 s, or the user cancelled the wait.
constexpr int32_t kCcaNotFinished = 1;
enum class VoltageEntryFailure : int32_t {
  NotEntered = 9,
  GaugeLow = 10,  // the gauge's voltage low or not read
  Low = 11,
  High = 12,
  NotANumber = 17,
};
enum class TemperatureEntryFailure : int32_t {
  NotEntered = 13,
  GaugeLow = 14,  // the gauge's temperature below 0 or not read
  High = 15,
  Low = 16,
  NotANumber = 18,
};
enum class CurrentEntryFailure : int32_t {
  NotEntered = 9,
  GaugeUnread = 10,  // the gauge's current not read
  OutOfRange = 11,
  GaugeTooSmall = 12,  // the gauge measures too little current to calibrate against
  SignsDiffer = 13,
  TooSmallForGain = 14,  // below kMinGainCurrentMa
  NotANumber = 15,
};

class CalControl : public host::PluginControl {
 public:
  CalControl(host::Container& container, CalModule& module);
  ~CalControl() override;

  // Public methods (the host calls them by name as well).
  int32_t WaitForCCABit();
  void SetUpGGModeGrid(bool enabled);
  void AlignTemperatureControls();
  void SetUpDFGrid(bool enabled);
  void SetUpCalModeGrid();
  void InitGrid(int16_t gridTop, int16_t gridLeft, int16_t totalNumberOfRows);
  int16_t AddMODBlocktoGrid(int16_t startRow, int16_t dataIndex);
  void TransferCurrentValuestoGrid(int16_t index);
  int32_t CalSetup(ui::Control* checkBox);
  int32_t CalCleanup(ui::Control* checkBox, int32_t result);

  // Internal operations the calibration steps use.
  void ReadIniSettings(const std::string& path);
  void BindHost();
  void InitPages();
  void ApplyCalStyle();
  void EnableButtons();
  void DisableButtons();
  void EnableCheckBoxes();
  void DisableCheckBoxes();
  void EnableControls();
  void DisableControls();
  void ShowMeasuredValues();
  // The status label: whether the gauge answers, and whether it is in calibration mode.
  void ShowGaugeState();
  void RefreshCalDF();
  // The rows as last read, in the debug data-flash grid.
  void ShowCalRows();
  void ScanTick();
  // The readings a scan tick showed, appended to chtReadings at the clock's seconds.
  void AppendReadings();
  // "Export readings…": chtReadings' points to a CSV file the user chooses.
  void ExportReadings();
  void StartUpCal();
  int32_t CCATest();
  // "Read meter" beside the Actual boxes the station has an instrument for; decided at each
  // show.
  void ShowMeterButtons();
  // One settled reading of the quantity's meter into its Actual box; the gauge is not asked.
  void ReadMeter(host::Quantity q);

  CalModule& module() { return m_; }
  ui::Timer& tmrScan() { return *tmrScan_; }
  ui::Form& frmCCA() { return *frmCCA_; }
  ui::Chart& chtReadings() { return *chtReadings_; }
  int16_t TargetAddress() const { return targetAddress_; }

 protected:
  void onShow() override;

 private:
  void buildScreen();
  void buildPageZero(ui::PictureBox& page);
  void buildVoltTempFrame(ui::PictureBox& page);
  void buildCurrentFrame(ui::PictureBox& page);
  void buildDisplay();
  void buildChart();
  // Beside the voltage frame, or right of the debug grids when they take that column.
  void placeChart();
  void buildWaitingWindow();
  void registerMembers();
  void connectMeters();
  void connectSteps();
  // A step the station records as `operation`, done when its mark `tick` shows; `title` names
  // it to the user.
  struct StepInfo {
    const char* operation;
    const char* tick;
    const char* title;
  };
  static const StepInfo kCCOffsetStep, kVoltTempStep, kBoardOffsetStep, kPackCurrentStep;
  static constexpr int kSilenceProbes = 3;
  static constexpr int32_t kSilenceProbePauseMs = 100;
  void guardedStep(const StepInfo& info, const std::function<void()>& step);
  bool gaugeStoppedAnswering();
  void offsetStep(const StepInfo& info, const char* failure,
                  const std::function<int32_t()>& routine);
  int32_t checkNoLoad();
  int32_t validateVoltage(bool& voltage, bool& temperature, int32_t& actual);
  int32_t validateTemperature(bool& voltage, bool& temperature, double& actual);
  int32_t validateCurrent(const std::string& actual);
  void voltTempStep();
  bool clearOpconfigFlag();
  int32_t restoreOpconfigFlag();
  void packCurrentStep();
  void finishStep(ui::Image& tick, int32_t result);
  void showNoReadings();
  // What a reference is, for the step's record: the value as the box holds it and whether the
  // user typed it or a meter gave it, and which meter when.
  void noteActual(host::Quantity q);
  void setVersionLabel();
  void InitDFGrid(int16_t top, int16_t left, int16_t rows);
  void UpdateDFGrid();
  void headerCells(ui::FlexGrid& g);
  void showMessage(const std::string& text, int32_t style = 0);
  template <class T>
  T& get(const char* name, int index = -1) {
    return surface().get<T>(name, index);
  }

  CalModule& m_;
  std::string lastShown_;   // the last box of the step under way, for its record
  int32_t stepResult_ = 0;  // and its result
  int16_t targetAddress_ = 0;
  int16_t orvelMac_ = 0;
  std::string targetInfo_;
  std::string targetIniFile_;
  ui::Timer* tmrScan_ = nullptr;
  ui::Chart* chtReadings_ = nullptr;
  std::unique_ptr<ui::Form> frmCCA_;
  ui::ControlArray<ui::PictureBox> picCalibration_;
  ui::ControlArray<ui::CheckBox> chkTemp_;
  ui::ControlArray<ui::TextBox> txtCalMeasVoltage_, txtMeasTemp_, txtVoltage_, txtActualTemp_;
  // An Actual box and what the meter last put there; the reading holds only while the box
  // shows exactly that.
  struct MeterEntry {
    ui::TextBox* box = nullptr;
    ui::CommandButton* button = nullptr;
    ui::Label* label = nullptr;
    std::string filled;
    std::optional<host::MeterReading> reading;
  };
  std::array<MeterEntry, 3> meterEntries_;  // in the order of host::quantities()
  MeterEntry& meterEntry(host::Quantity q);
};

}  // namespace kv::cal
