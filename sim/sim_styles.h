// The calibration styles as the simulated chip lays them out: the registers of the live
// readings, where calibration mode shows, the raw block and where each calibration constant
// lies. The plug-ins have a table of their own (gauge/cal_style.h); the simulator keeps this
// one apart on purpose, so that a wrong place in theirs is caught against it, not copied.
#pragma once

#include <cstdint>

namespace kv::sim {

// The two calibration rows and the registers subclass, the same in every style.
constexpr int kCalRow1 = 104;
constexpr int kCalRow2 = 105;
constexpr int kRegistersSubclass = 64;  // byte 1 bit 6: calibration mode, where shown there

constexpr int kRawBlockSize = 16;  // the raw calibration block at 0x79

// Where the raw calibration block puts each reading; -1: not there.
struct RawLayout {
  int counter = 1;             // the raw coulomb counter
  bool counterIsByte = false;  // one unsigned byte, clamped (else a signed word)
  int voltage = 3;
  int temperature = 5;  // raw, 0.1 K
  int shortedVoltage = 7;
  int shortedTemperature = 11;
};

constexpr RawLayout kRawWords{};
constexpr RawLayout kRawByteCounter{.counter = 0,
                                    .counterIsByte = true,
                                    .voltage = 1,
                                    .temperature = 3,
                                    .shortedVoltage = -1,
                                    .shortedTemperature = -1};

struct SimStyle {
  int code = -1;
  uint8_t voltageRegister = 0x08;
  uint8_t temperatureRegister = 0x0C;
  uint8_t socRegister = 0x2C;
  uint16_t currentSubcommand = 0x0018;
  bool calModeInFlagsWord = false;  // 0x3A bit 14, else the registers subclass
  RawLayout raw = kRawWords;

  // Byte positions in the first row; -1: the style has no such constant.
  int tempOffset = -1;  // I1, 0.1 degC
  int ccGain = -1;      // F4, in ccGainRow
  int ccGainRow = kCalRow1;
  int ccOffset = -1;     // I2, sixteenths of a count
  int boardOffset = -1;  // U1, sixteenths of a count
  int voltScale = -1;    // U2
};

// The row of that code; a code the table has no row for gets the default registers and no
// calibration constants at all.
const SimStyle& simStyle(int code);

}  // namespace kv::sim
