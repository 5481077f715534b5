// The words that speak to the gauge's bus directly, past the plug-ins.
#include <cstdio>
#include <limits>
#include <ostream>

#include "automation/script_context.h"

namespace kv::app {
namespace {

using script::Args;
using script::hex;
using script::hexBytes;
using script::integer;

// The read word's usage text states this limit too; change both together.
constexpr long kMaxReadBytes = 256;
// The host's byte count is 16-bit: a longer write cannot be one transfer.
constexpr long kMaxWriteBytes = std::numeric_limits<int16_t>::max();
constexpr int16_t kGaugeAddress = 0xAA;

// The option is parsed as hex and limited to FF, so it fits the 16-bit type: addr=16 gives 22.
int16_t addressOf(const Args& a) {
  return static_cast<int16_t>(a.option("addr").value_or(kGaugeAddress));
}

bool busRead(ScriptContext& cx, const Args& a, std::string& failure) {
  if (!cx.ensureSession(failure)) return false;
  // The buffer is sized from the script's COUNT, while count goes by reference and may come back
  // changed; the latter decides how many bytes are printed.
  std::vector<uint8_t> buf(a.as<size_t>(1));
  auto count = a.as<int16_t>(1);
  int32_t st =
      cx.active()->device()->I2CReadBlock_(a.as<int16_t>(0), host::byRef(count), buf, addressOf(a));
  // A failed transfer prints its status with no data, and the word still succeeds. Only a session
  // that cannot be opened stops the script.
  cx.out << "BUS status=" << st << " data=" << hexBytes(buf.data(), st == 0 ? size_t(count) : 0)
         << "\n";
  return true;
}

bool busWrite(ScriptContext& cx, const Args& a, std::string& failure) {
  if (!cx.ensureSession(failure)) return false;
  std::vector<uint8_t> bytes;
  // Value 0 is the command, so the data starts at 1: "bus write 10 01 02" sends command 0x10 with
  // two bytes. The count fits 16 bits thanks to maxRest.
  for (size_t i = 1; i < a.values.size(); ++i) bytes.push_back(a.as<uint8_t>(i));
  int32_t st = cx.active()->device()->I2CWriteBlock(
      a.as<int16_t>(0), static_cast<int16_t>(bytes.size()), bytes, addressOf(a));
  cx.out << "BUS status=" << st << "\n";
  return true;
}

}  // namespace

const CommandGroup& busWords() {
  static const CommandGroup group{
      {"bus read",
       "CMD COUNT [addr=HEX] (COUNT 0 to 256)",
       {.fixed = {hex(0xFF), integer(0, kMaxReadBytes)}, .options = {{"addr", hex(0xFF)}}},
       busRead},
      {"bus write",
       "CMD HEX... [addr=HEX] (at most 32767 bytes)",
       {.fixed = {hex(0xFF)},
        .rest = hex(0xFF),
        .maxRest = kMaxWriteBytes,
        .options = {{"addr", hex(0xFF)}}},
       busWrite},
  };
  return group;
}

}  // namespace kv::app
