// The calibration styles of this gauge family: which commands report the live values, where
// the gauge shows calibration mode, and where each calibration constant lies in the two
// calibration rows. One row a style; -1 marks a field the style does not have.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kv::gauge {

struct CalStyle {
  int code = -1;
  // Standard commands of the live readings, and the subcommand that reports the current.
  uint8_t voltageCommand = 0x08;
  uint8_t temperatureCommand = 0x0C;
  uint16_t currentSubcommand = 0x0018;
  uint8_t probeCommand = 0x2C;  // state of charge: the probe's second read
  // Calibration mode shows in the flags word at 0x3A (bit 14), or else in byte 1 bit 6 of the
  // registers subclass.
  bool calModeInFlagsWord = false;
  // The raw counter is one unsigned byte at offset 0 of the raw block (not a word at 1).
  bool rawCounterIsByte = false;
  // Steps the style offers besides voltage and temperature.
  bool hasCurrentSteps = true;

  // Byte positions in the first row unless said otherwise.
  int tempOffsetPos = -1;  // I1, 0.1 degC
  int ccGainPos = -1;      // F4, in the second row when ccGainInRow2
  bool ccGainInRow2 = false;
  int ccDeltaPos = -1;      // F4
  int ccOffsetPos = -1;     // I2, sixteenths of a count
  int row2WordPos = -1;     // the raw temperature word pack-current calibration keeps
  int boardOffsetPos = -1;  // U1
  int voltScalePos = -1;    // U2

  // Calibration changes the second row too.
  bool writesSecondRow() const { return ccGainInRow2 || row2WordPos >= 0; }
};

// The row of that code; a code the table has no row for has no fields and the default
// commands.
const CalStyle& calStyle(int code);
// The row of that code, or null when the table has none: a gauge of an unknown style cannot
// be calibrated.
const CalStyle* findCalStyle(int code);
// Every row, in the order of their codes.
std::span<const CalStyle> calStyles();
// The codes of the rows as the user reads them, in a sentence and in a usage line: "0 to 6"
// and "0..6" for the codes 0 through 6, "0, 2, 5" and "0|2|5" for codes with gaps.
std::string calStyleRange(std::span<const CalStyle> rows = calStyles());
std::string calStyleUsage(std::span<const CalStyle> rows = calStyles());

}  // namespace kv::gauge
