#include "calibration/cal_procedures.h"

#include <charconv>
#include <cmath>

#include "calibration/acquisition.h"
#include "calibration/byte_utils.h"
#include "calibration/cal_mode.h"
#include "calibration/df_access.h"
#include "gauge/f4.h"

namespace kv::cal {
namespace {

constexpr float kBusyLimitSeconds = 30;
constexpr double kDeltaPerGain = 1193046;  // 0x123456

// Polls the control status once a second until a read succeeds with the bits clear; false
// when they are still set (or unreadable) after the limit.
bool waitBitsClear(CalModule& m, int16_t bits) {
  const float start = StartTimer(m);
  for (;;) {
    WaitSeconds(m, 1.0f);
    int16_t status = 0;
    if (ReadControlStatus(m, status) == 0 && (status & bits) == 0) return true;
    if (ElapsedSeconds(m, start) >= kBusyLimitSeconds) return false;
  }
}

const ModItem* rawItem(CalModule& m, const char* name) {
  ModBlock* raw = findBlock(m.tables, "Raw Cal");
  if (!raw) return nullptr;
  for (int i = 0; i < raw->ItemCount && i < 16; ++i)
    if (raw->Items[static_cast<size_t>(i)].Name == name) return &raw->Items[static_cast<size_t>(i)];
  return nullptr;
}

bool storeF4(double value, uint8_t* at) {
  auto hex = gauge::DoubleToF4Hex(value);
  return hex && gauge::F4HexToBytes(*hex, at);
}

}  // namespace

double leadingNumber(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return 0;
  double v = 0;
  const char* b = text.data() + i;
  if (*b == '+') ++b;
  auto r = std::from_chars(b, text.data() + text.size(), v);
  return r.ec == std::errc() ? v : 0;
}

bool isNumber(const std::string& text) {
  size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
  if (b == std::string::npos) return false;
  double v = 0;
  const char* first = text.data() + b;
  if (*first == '+') ++first;
  auto r = std::from_chars(first, text.data() + e + 1, v);
  return r.ec == std::errc() && r.ptr == text.data() + e + 1;
}

int32_t CalibrateCCOffset(CalModule& m) {
  int32_t result = 0;
  if (WriteControl(m, 0x0000) != 0) result = 1;
  Pause(m, 100);
  if (WriteControl(m, 0x000A) != 0) result = 2;
  Pause(m, 2000);
  if (!waitBitsClear(m, 0x0800)) result = 4;
  if (WriteControl(m, 0x000B) != 0) result = 3;
  Pause(m, 100);
  return result;
}

int32_t CalibrateBoardOffset(CalModule& m) {
  int32_t result = 0;
  if (LeaveCalMode(m) != 0) result = 1;
  Pause(m, 100);
  if (WriteControl(m, 0x0000) != 0) result = 2;
  Pause(m, 100);
  if (WriteControl(m, 0x0009) != 0) result = 3;
  Pause(m, 2000);
  if (!waitBitsClear(m, 0x0C00)) result = 5;
  if (WriteControl(m, 0x000B) != 0) result = 4;
  Pause(m, 100);
  return result;
}

int32_t CalibrateVoltTemp(CalModule& m, bool voltage, bool temperature, int32_t actualVoltage,
                          double actualTemperature) {
  const CalPositions& p = m.positions;
  if (voltage && p.VoltScalePos < 0) {
    ShowMessage(m,
                "Voltage calibration is not available for this device: it has no voltage "
                "scale. No calibration data written.");
    return 3;
  }
  if (int32_t r = EnterCalMode(m, 0x0081)) {
    ShowMessage(m, "Can not set to calibration mode.");
    return r;
  }
  Pause(m, 1500);
  if (ReadRawCalData(m) != 0) {
    ShowMessage(m, "Cannot Read Raw Data.  Please check connection with gas gauge.");
    return 2;
  }
  if (voltage) {
    const ModItem* bat = rawItem(m, "Bat Voltage");
    if (!bat || bat->UValue == 0) {
      ShowMessage(m, "Cannot Read Raw Data.  Please check connection with gas gauge.");
      return 2;
    }
    const uint8_t zero[4] = {0, 0, m.CalRow1[static_cast<size_t>(p.VoltScalePos)],
                             m.CalRow1[static_cast<size_t>(p.VoltScalePos) + 1]};
    const int64_t old = BytesToLong(zero, 0);
    const double quotient = static_cast<double>(old * actualVoltage) / bat->UValue;
    const double scale = std::nearbyint(std::nearbyint(quotient * 10000) / 10000);
    if (scale < 0 || scale > 65535) return 4;
    int16_t high = 0, low = 0;
    SplitLong(static_cast<int32_t>(scale), high, low);
    WordToBytes(low, m.CalRow1[static_cast<size_t>(p.VoltScalePos)],
                m.CalRow1[static_cast<size_t>(p.VoltScalePos) + 1]);
  }
  if (temperature) {
    const ModItem* ts = rawItem(m, "TS1");
    const double raw = ts ? leadingNumber(ts->Value) : 0;
    const double c = std::nearbyint((actualTemperature - raw) * 10);
    if (c > 127 || c < -128) {
      ShowMessage(m,
                  "Temperature Correction beyond allowed range.  Please correct value. No "
                  "calibration data written.");
      return 1;
    }
    m.CalRow1[static_cast<size_t>(p.TempOffsetPos)] =
        static_cast<uint8_t>(static_cast<int>(c) < 0 ? 256 + static_cast<int>(c) : c);
  }
  if (int32_t r = WriteCalRows(m)) {
    ShowMessage(m,
                "Error writing Votlage/Temp values to Dataflash. Please ensure part is not "
                "sealed.");
    return r;
  }
  return 0;
}

int32_t CalibratePackCurrent(CalModule& m, const std::string& actualText) {
  const CalPositions& p = m.positions;
  int16_t ccOffset = 0;
  if (p.CCOffsetPos >= 0)
    BytesToWord(m.CalRow1[static_cast<size_t>(p.CCOffsetPos)],
                m.CalRow1[static_cast<size_t>(p.CCOffsetPos) + 1], ccOffset);
  const int board = p.BoardOffsetPos >= 0 ? m.CalRow1[static_cast<size_t>(p.BoardOffsetPos)] : 0;

  int32_t r = EnterCalMode(m, 0x0081);
  Pause(m, 1200);
  if (r != 0) {
    ShowMessage(m,
                "Coulomb Counter Calibration not completed. Please check connection with gas "
                "gauge.");
    return 1;
  }
  double sum = 0;
  const ModItem* ts = nullptr;
  for (int k = 0; k < 2; ++k) {
    Pause(m, 1200);
    if (ReadRawCalData(m) != 0) {
      ShowMessage(m,
                  "Coulomb Counter Offset Calibration not completed. Please check connection "
                  "with gas gauge.");
      return 2;
    }
    const ModItem* cc = rawItem(m, "Coulomb Counter");
    ts = rawItem(m, "TS1");
    sum += cc ? cc->RawWord : 0;
  }
  const double average = sum / 2;
  const double denominator = average - (ccOffset + board) / 16.0;
  if (denominator == 0 || p.CCGainPos < 0 || p.CCDeltaPos < 0) return 4;
  const double gain = std::fabs(leadingNumber(actualText)) / denominator;
  uint8_t g[4], d[4];
  if (!storeF4(gain, g) || !storeF4(gain * kDeltaPerGain, d)) return 4;
  auto& gainRow = p.CCGainInRow2 ? m.CalRow2 : m.CalRow1;
  std::copy(g, g + 4, gainRow.begin() + p.CCGainPos);
  std::copy(d, d + 4, m.CalRow1.begin() + p.CCDeltaPos);
  if (p.Row2WordPos >= 0 && ts)
    WordToBytes(ts->RawWord, m.CalRow2[static_cast<size_t>(p.Row2WordPos)],
                m.CalRow2[static_cast<size_t>(p.Row2WordPos) + 1]);
  if (WriteCalRows(m) != 0) {
    ShowMessage(m,
                "Error writing Sense Resistor values to Dataflash. Please ensure part is not "
                "sealed.");
    return 3;
  }
  return 0;
}

}  // namespace kv::cal
