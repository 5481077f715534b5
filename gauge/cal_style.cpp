#include "gauge/cal_style.h"

namespace kv::gauge {
namespace {

constexpr CalStyle kStyles[] = {
    {.code = 0,
     .tempOffsetPos = 7,
     .ccGainPos = 0,
     .ccGainInRow2 = true,
     .ccDeltaPos = 0,
     .ccOffsetPos = 4,
     .row2WordPos = 4},
    {.code = 1,
     .calModeInFlagsWord = true,
     .tempOffsetPos = 14,
     .ccGainPos = 0,
     .ccDeltaPos = 4,
     .ccOffsetPos = 8},
    {.code = 2,
     .voltageCommand = 0x04,
     .temperatureCommand = 0x02,
     .currentSubcommand = 0x0010,
     .probeCommand = 0x1C,
     .tempOffsetPos = 11,
     .ccGainPos = 0,
     .ccDeltaPos = 4,
     .ccOffsetPos = 8},
    {.code = 3,
     .voltageCommand = 0x04,
     .temperatureCommand = 0x02,
     .currentSubcommand = 0x0010,
     .tempOffsetPos = 7,
     .ccGainPos = 0,
     .ccGainInRow2 = true,
     .ccDeltaPos = 0,
     .ccOffsetPos = 4,
     .row2WordPos = 4},
    {.code = 4,
     .calModeInFlagsWord = true,
     .rawCounterIsByte = true,
     .hasCurrentSteps = false,
     .tempOffsetPos = 3},
    {.code = 5,
     .calModeInFlagsWord = true,
     .tempOffsetPos = 14,
     .ccGainPos = 0,
     .ccDeltaPos = 4,
     .ccOffsetPos = 8},
    {.code = 6,
     .calModeInFlagsWord = true,
     .tempOffsetPos = 12,
     .ccGainPos = 0,
     .ccDeltaPos = 4,
     .ccOffsetPos = 8,
     .boardOffsetPos = 10,
     .voltScalePos = 14},
};

constexpr CalStyle kUnknown{};

}  // namespace

const CalStyle* findCalStyle(int code) {
  for (const CalStyle& s : kStyles)
    if (s.code == code) return &s;
  return nullptr;
}

const CalStyle& calStyle(int code) {
  const CalStyle* s = findCalStyle(code);
  return s ? *s : kUnknown;
}

std::span<const CalStyle> calStyles() { return kStyles; }

}  // namespace kv::gauge
