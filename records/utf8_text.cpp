#include "records/utf8_text.h"

#include <cstdint>
#include <cstdio>

namespace kv::records {
namespace {

// One lead byte: how many continuation bytes follow and the range the first of them must be
// in, which rules out overlong forms, surrogates and code points past U+10FFFF.
struct Lead {
  uint8_t from, to;   // lead bytes
  int more;           // continuation bytes
  uint8_t low, high;  // the first continuation byte
};

constexpr Lead kLeads[] = {
    {.from = 0xC2, .to = 0xDF, .more = 1, .low = 0x80, .high = 0xBF},
    {.from = 0xE0, .to = 0xE0, .more = 2, .low = 0xA0, .high = 0xBF},
    {.from = 0xE1, .to = 0xEC, .more = 2, .low = 0x80, .high = 0xBF},
    {.from = 0xED, .to = 0xED, .more = 2, .low = 0x80, .high = 0x9F},
    {.from = 0xEE, .to = 0xEF, .more = 2, .low = 0x80, .high = 0xBF},
    {.from = 0xF0, .to = 0xF0, .more = 3, .low = 0x90, .high = 0xBF},
    {.from = 0xF1, .to = 0xF3, .more = 3, .low = 0x80, .high = 0xBF},
    {.from = 0xF4, .to = 0xF4, .more = 3, .low = 0x80, .high = 0x8F},
};

const Lead* leadOf(uint8_t b) {
  for (const Lead& l : kLeads)
    if (b >= l.from && b <= l.to) return &l;
  return nullptr;
}

std::string badByte(std::string_view text, size_t at) {
  char why[64];
  if (at >= text.size())
    std::snprintf(why, sizeof why, "not UTF-8 text (its last character is cut short)");
  else
    std::snprintf(why, sizeof why, "not UTF-8 text (byte %zu is 0x%02X)", at + 1,
                  static_cast<unsigned>(static_cast<uint8_t>(text[at])));
  return why;
}

}  // namespace

std::string notUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const Lead* lead = leadOf(b);
    if (!lead) return badByte(text, i);
    for (int k = 1; k <= lead->more; ++k) {
      const size_t at = i + static_cast<size_t>(k);
      if (at >= text.size()) return badByte(text, at);
      const auto c = static_cast<uint8_t>(text[at]);
      const uint8_t low = k == 1 ? lead->low : 0x80, high = k == 1 ? lead->high : 0xBF;
      if (c < low || c > high) return badByte(text, at);
    }
    i += static_cast<size_t>(lead->more) + 1;
  }
  return "";
}

}  // namespace kv::records
