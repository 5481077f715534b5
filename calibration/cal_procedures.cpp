/*
 * Runs the calibration steps by exchanging commands and data rows with the gauge. In the two
 * offset steps the gauge measures by itself: the code starts it, polls its busy bits, ends the
 * measurement and reads the rows back as proof. The voltage/temperature and current steps enter
 * calibration mode, compute constants from raw readings, patch CalRow1 and CalRow2 in the shared
 * CalModule and send them with WriteCalRows. They start from the rows held there, so those must
 * have been read from the gauge first. Neither of these two leaves calibration mode itself,
 * whether it succeeds or fails.
 */
#include "calibration/cal_procedures.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "calibration/acquisition.h"
#include "calibration/cal_mode.h"
#include "calibration/df_access.h"
#include "gauge/df_types.h"
#include "gauge/f4.h"

namespace kv::cal {
namespace {

namespace sub = gauge::sub;
namespace status = gauge::status;
using gauge::DFType;

constexpr float kBusyLimitSeconds = 30;
constexpr double kDeltaPerGain = 1193046;  // 0x123456

// Polls the control status once a second until a read succeeds with the bits clear, and gives
// that status word; nothing when they are still set (or unreadable) after the limit.
std::optional<int16_t> waitBitsClear(CalModule& m, int16_t bits) {
  const float start = StartTimer(m);
  for (;;) {
    // The wait comes before the first read, so even a calibration that is already over takes a
    // second here.
    WaitSeconds(m, 1.0f);
    int16_t status = 0;
    // A failed read counts as still busy, so a short loss of contact does not end the step.
    if (ReadControlStatus(m, status) == 0 && (status & bits) == 0) return status;
    if (ElapsedSeconds(m, start) >= kBusyLimitSeconds) return std::nullopt;
  }
}

// A done offset calibration is a claim only once the gauge says it stored the offset. The rows
// are read back either way, so that the screen shows what the gauge holds. 0 or the step's
// OffsetNotStored or RowsNotReadBack.
template <class Failure>
int32_t offsetProven(CalModule& m, int16_t status) {
  // When the stored bit is missing and the read fails too, the missing bit decides the result,
  // because it is tested first.
  const int32_t readBack = ReadCalRows(m);
  // The bit is cleared at power-on, also after an offset stored just before a power loss.
  if (!(status & status::kOffsetStored)) {
    ShowMessage(m,
                "The gauge did not confirm that it stored the offset. Please check connection "
                "with gas gauge and calibrate again.");
    return resultOf(Failure::OffsetNotStored);
  }
  if (readBack != 0) {
    ShowMessage(m,
                "The stored offset could not be read back. Please check connection with gas "
                "gauge.");
    return resultOf(Failure::RowsNotReadBack);
  }
  return 0;
}

// The result points into m.tables and is no copy. It is null when the block or the name is
// missing, and the search stops after 16 items whatever ItemCount says.
const ModItem* rawItem(CalModule& m, const char* name) {
  ModBlock* raw = findBlock(m.tables, "Raw Cal");
  if (!raw) return nullptr;
  for (int i = 0; i < raw->ItemCount && i < 16; ++i)
    if (raw->Items[static_cast<size_t>(i)].Name == name) return &raw->Items[static_cast<size_t>(i)];
  return nullptr;
}

// An integer field of a row.
int64_t field(const gauge::DFBlock& row, int pos, DFType type) {
  // A style marks a field it lacks with a negative position, which the cast would turn into a huge
  // offset, so the callers test the position first.
  return gauge::bytesToInteger(
      type, std::span(row.bytes).subspan(static_cast<size_t>(pos),
                                         static_cast<size_t>(gauge::sizeOf(type))));
}

void setField(gauge::DFBlock& row, int pos, DFType type, int64_t value) {
  row.setBytes(pos, gauge::integerToBytes(type, value));
}

// A gauge that did not answer is no sealed part: the step says what happened when it ends.
bool noAnswer(int32_t status) { return status == host::status::kNoAcknowledge; }

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

// A failed subcommand does not stop the sequence: the end command is still sent, also after a
// timeout. Each later failure overwrites the earlier one, so a failed start (2) followed by a
// failed end (3) returns 3.
int32_t CalibrateCCOffset(CalModule& m) {
  using F = CcOffsetFailure;
  int32_t result = 0;
  if (WriteControl(m, sub::kStatus) != 0) result = resultOf(F::StatusSubcommand);
  Pause(m, 100);
  if (WriteControl(m, sub::kCCOffsetCalibration) != 0) result = resultOf(F::StartSubcommand);
  // Set even when the start command reported a failure, so that the record can name the constant
  // if the rows cannot be read afterwards.
  m.GaugeMeasures = {"CC offset"};
  // With the one-second wait in the poll, the busy bit is first looked at about 3 s after the
  // start command.
  Pause(m, 2000);
  const auto done = waitBitsClear(m, status::kCcaBusy);
  if (!done) result = resultOf(F::StillBusy);
  if (WriteControl(m, sub::kOffsetCalibrationEnd) != 0) result = resultOf(F::EndSubcommand);
  Pause(m, 100);
  // An empty `done` has set a nonzero result, which later lines can replace but not clear, so
  // *done is reached only when it holds a status.
  return result != 0 ? result : offsetProven<F>(m, *done);
}

int32_t CalibrateBoardOffset(CalModule& m) {
  using F = BoardOffsetFailure;
  int32_t result = 0;
  // The gauge is taken out of calibration mode before the measurement. A failure is noted, but the
  // sequence goes on as in CalibrateCCOffset.
  if (LeaveCalMode(m) != 0) result = resultOf(F::StillInCalMode);
  Pause(m, 100);
  if (WriteControl(m, sub::kStatus) != 0) result = resultOf(F::StatusSubcommand);
  Pause(m, 100);
  if (WriteControl(m, sub::kBoardOffsetCalibration) != 0) result = resultOf(F::StartSubcommand);
  // Where the style has no board offset of its own, the gauge adds it to the CC offset.
  m.GaugeMeasures = {m.style().boardOffsetPos >= 0 ? "board offset" : "CC offset"};
  Pause(m, 2000);
  // This step waits on kOffsetBusy, where the CC offset step waits on kCcaBusy.
  const auto done = waitBitsClear(m, status::kOffsetBusy);
  if (!done) result = resultOf(F::StillBusy);
  if (WriteControl(m, sub::kOffsetCalibrationEnd) != 0) result = resultOf(F::EndSubcommand);
  Pause(m, 100);
  return result != 0 ? result : offsetProven<F>(m, *done);
}

// Both corrections go out in one write at the end, so a refusal on either one means that nothing
// is sent to the gauge.
int32_t CalibrateVoltTemp(CalModule& m, bool voltage, bool temperature, int32_t actualVoltage,
                          double actualTemperature) {
  using F = VoltTempFailure;
  const gauge::CalStyle& style = m.style();
  // Tested before calibration mode is entered, so an unsuitable style causes no traffic to the
  // gauge.
  if (voltage && style.voltScalePos < 0) {
    ShowMessage(m,
                "Voltage calibration is not available for this device: it has no voltage "
                "scale. No calibration data written.");
    return resultOf(F::NoVoltageScale);
  }
  if (int32_t r = EnterCalMode(m, sub::kCalModeEnter)) {
    ShowMessage(m, "Can not set to calibration mode.");
    return r;
  }
  Pause(m, 1500);
  if (ReadRawCalData(m) != 0) {
    ShowMessage(m, "Cannot Read Raw Data.  Please check connection with gas gauge.");
    return resultOf(F::NoRawData);
  }
  if (voltage) {
    const ModItem* bat = rawItem(m, "Bat Voltage");
    // A raw voltage of 0 would be the divisor below.
    if (!bat || bat->UValue == 0) {
      ShowMessage(m, "Cannot Read Raw Data.  Please check connection with gas gauge.");
      return resultOf(F::NoRawData);
    }
    const double correction = static_cast<double>(actualVoltage) / bat->UValue;
    // The bounds themselves are refused: the correction must lie strictly between 0.8 and 1.25.
    // With 4000 mV measured, 4100 entered gives 1.025 and passes, while 5000 gives 1.25 and does
    // not.
    if (correction >= kMaxVoltageCorrection || correction <= 1 / kMaxVoltageCorrection) {
      ShowMessage(m, ("The gauge measures " + std::to_string(bat->UValue) + " mV where " +
                      std::to_string(actualVoltage) + " mV was entered: a correction of x" +
                      fixed(correction, 3) + ", more than a voltage divider can need (less than x" +
                      fixed(kMaxVoltageCorrection, 2) +
                      " either way). Please check the voltage entered and the number of series "
                      "cells, voltage divider and VOLSEL bit in Pack Configuration. No "
                      "calibration data written.")
                         .c_str());
      return resultOf(F::CorrectionTooLarge);
    }
    const int64_t old = field(m.CalRow1, style.voltScalePos, DFType::U2);
    // The old scale is multiplied by actual/measured: 5000 with 4000 mV entered and 3900 mV
    // measured gives 5128.2, stored as 5128. The product is formed in 64 bits, so it cannot
    // overflow.
    const double quotient = static_cast<double>(old * actualVoltage) / bat->UValue;
    // Rounds to four decimals, then to a whole number with halves going to even in the default
    // rounding mode: 5129.49996 becomes 5129.5 and then 5130, where a single rounding would give
    // 5129.
    const double scale = std::nearbyint(std::nearbyint(quotient * 10000) / 10000);
    // An accepted correction can still overflow the field: an old scale of 60000 times 1.2 is
    // 72000, above 65535.
    if (scale < 0 || scale > gauge::maxOf(DFType::U2)) {
      ShowMessage(m, ("The new voltage scale " + fixed(scale, 0) +
                      " is outside what the gauge can store (0 to " +
                      std::to_string(gauge::maxOf(DFType::U2)) + "). No calibration data written.")
                         .c_str());
      return resultOf(F::ScaleOutOfRange);
    }
    setField(m.CalRow1, style.voltScalePos, DFType::U2, static_cast<int64_t>(scale));
  }
  if (temperature) {
    const ModItem* ts = rawItem(m, "TS1");
    const auto raw = ts ? gauge::leadingNumber(ts->Value) : std::nullopt;
    if (!raw) {
      ShowMessage(m, "Cannot Read Raw Data.  Please check connection with gas gauge.");
      return resultOf(F::NoRawData);
    }
    // The offset is in tenths of a degree and must fit a signed byte, so -12.8 to +12.7 degrees:
    // 25.0 entered with 23.8 raw gives 12. It replaces the stored offset and is not added to it.
    const double c = std::nearbyint((actualTemperature - *raw) * 10);
    if (c > 127 || c < -128) {
      ShowMessage(m,
                  "Temperature Correction beyond allowed range.  Please correct value. No "
                  "calibration data written.");
      return resultOf(F::TemperatureOutOfRange);
    }
    setField(m.CalRow1, style.tempOffsetPos, DFType::I1, static_cast<int64_t>(c));
  }
  // The write's own status is returned, so the caller can tell a silent gauge from a refused
  // write.
  if (int32_t r = WriteCalRows(m)) {
    if (!noAnswer(r))
      ShowMessage(m,
                  "Error writing Votlage/Temp values to Dataflash. Please ensure part is not "
                  "sealed.");
    return r;
  }
  return 0;
}

int32_t CalibratePackCurrent(CalModule& m, const std::string& actualText) {
  using F = PackCurrentFailure;
  const gauge::CalStyle& style = m.style();
  // An offset the style does not have counts as 0 in the denominator below.
  const int64_t ccOffset =
      style.ccOffsetPos >= 0 ? field(m.CalRow1, style.ccOffsetPos, DFType::I2) : 0;
  const int64_t board =
      style.boardOffsetPos >= 0 ? field(m.CalRow1, style.boardOffsetPos, DFType::U1) : 0;

  int32_t r = EnterCalMode(m, sub::kCalModeEnter);
  Pause(m, 1200);
  if (r != 0) {
    ShowMessage(m,
                "Coulomb Counter Calibration not completed. Please check connection with gas "
                "gauge.");
    return resultOf(F::CalModeNotEntered);
  }
  double sum = 0;
  const ModItem* ts = nullptr;
  // Averages two readings. The items are looked up again after each read, and `ts` keeps the one
  // from the second.
  for (int k = 0; k < 2; ++k) {
    Pause(m, 1200);
    if (ReadRawCalData(m) != 0) {
      ShowMessage(m,
                  "Coulomb Counter Offset Calibration not completed. Please check connection "
                  "with gas gauge.");
      return resultOf(F::RawReadFailed);
    }
    const ModItem* cc = rawItem(m, "Coulomb Counter");
    ts = rawItem(m, "TS1");
    sum += cc ? cc->RawWord : 0;
  }
  const double average = sum / 2;
  // The offsets are in sixteenths of a raw count: an average of 1925 with a CC offset of -1200 and
  // no board offset gives 1925 + 75 = 2000. An actual current of -2000 then yields a gain of 1.
  const double denominator = average - (ccOffset + board) / 16.0;
  if (denominator == 0 || style.ccGainPos < 0 || style.ccDeltaPos < 0) return resultOf(F::NoGain);
  // The gauge reports current = -gain * (raw - offsets / 16): a discharge (negative) counts
  // up. The gain is positive whichever way the current flows; a raw reading that went the
  // other way gives none.
  const double gain = -gauge::leadingNumber(actualText).value_or(0) / denominator;
  // Written as a negation so that NaN is refused too. Text without a leading number counts as 0
  // and ends here as well.
  if (!(gain > 0)) return resultOf(F::NoGain);
  // Both values are encoded before either row is patched, so a gain that does not fit leaves the
  // rows as they were.
  const auto g = gauge::encodeF4(gain), d = gauge::encodeF4(gain * kDeltaPerGain);
  if (!g || !d) return resultOf(F::NoGain);
  (style.ccGainInRow2 ? m.CalRow2 : m.CalRow1).setBytes(style.ccGainPos, *g);
  // The delta goes to row 1 even where the style keeps the gain in row 2.
  m.CalRow1.setBytes(style.ccDeltaPos, *d);
  if (style.row2WordPos >= 0 && ts) setField(m.CalRow2, style.row2WordPos, DFType::I2, ts->RawWord);
  if (int32_t r = WriteCalRows(m)) {
    if (!noAnswer(r))
      ShowMessage(m,
                  "Error writing Sense Resistor values to Dataflash. Please ensure part is not "
                  "sealed.");
    return resultOf(F::RowsNotWritten);
  }
  return 0;
}

}  // namespace kv::cal
