#include "gauge/cal_style.h"

namespace kv::gauge {
namespace {

// Fields left out keep the header's defaults, so a missing position is -1, while 0 is a real
// position. Initializers must follow the declaration order of CalStyle.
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

namespace {

bool contiguous(std::span<const CalStyle> rows) {
  for (size_t i = 1; i < rows.size(); ++i)
    if (rows[i].code != rows[i - 1].code + 1) return false;
  return true;
}

std::string codes(std::span<const CalStyle> rows, const char* through, const char* separator) {
  if (rows.size() > 1 && contiguous(rows))
    return std::to_string(rows.front().code) + through + std::to_string(rows.back().code);
  std::string text;
  for (const CalStyle& s : rows) text += (text.empty() ? "" : separator) + std::to_string(s.code);
  return text;
}

}  // namespace

std::string calStyleRange(std::span<const CalStyle> rows) { return codes(rows, " to ", ", "); }
std::string calStyleUsage(std::span<const CalStyle> rows) { return codes(rows, "..", "|"); }

}  // namespace kv::gauge
