#include "sim/sim_styles.h"

namespace kv::sim {
namespace {

constexpr SimStyle kStyles[] = {
    {.code = 0, .tempOffset = 7, .ccGain = 0, .ccGainRow = kCalRow2, .ccOffset = 4},
    {.code = 1, .calModeInFlagsWord = true, .tempOffset = 14, .ccGain = 0, .ccOffset = 8},
    {.code = 2,
     .voltageRegister = 0x04,
     .temperatureRegister = 0x02,
     .socRegister = 0x1C,
     .currentSubcommand = 0x0010,
     .tempOffset = 11,
     .ccGain = 0,
     .ccOffset = 8},
    {.code = 3,
     .voltageRegister = 0x04,
     .temperatureRegister = 0x02,
     .currentSubcommand = 0x0010,
     .tempOffset = 7,
     .ccGain = 0,
     .ccGainRow = kCalRow2,
     .ccOffset = 4},
    {.code = 4, .calModeInFlagsWord = true, .raw = kRawByteCounter, .tempOffset = 3},
    {.code = 5, .calModeInFlagsWord = true, .tempOffset = 14, .ccGain = 0, .ccOffset = 8},
    {.code = 6,
     .calModeInFlagsWord = true,
     .tempOffset = 12,
     .ccGain = 0,
     .ccOffset = 8,
     .boardOffset = 10,
     .voltScale = 14},
};

constexpr SimStyle kUnknown{};

}  // namespace

const SimStyle& simStyle(int code) {
  for (const SimStyle& s : kStyles)
    if (s.code == code) return s;
  return kUnknown;
}

}  // namespace kv::sim
