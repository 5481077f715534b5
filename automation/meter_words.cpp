// The words that read the station's instruments: a reference as the calibration screen's "Read
// meter" takes it, for a script to print or check.
#include <cstdio>
#include <ostream>

#include "automation/script_context.h"
#include "host/meter_source.h"

namespace kv::app {
namespace {

using script::Args;
using script::oneOf;
using script::quoted;

std::string shortest(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", value);
  return text;
}

bool meterRead(ScriptContext& cx, const Args& a, std::string& failure) {
  if (!cx.ensureSession(failure)) return false;
  const host::QuantityInfo* named = host::quantityNamed(a.words[0]);
  if (!named) {
    failure = "no quantity \"" + a.words[0] + "\"";
    return false;
  }
  const host::QuantityInfo& q = *named;
  const host::MeterResult r = cx.active()->meters().read(q.quantity);
  if (!r.ok) {
    failure = r.error;
    return false;
  }
  cx.out << "METER quantity=" << q.name << " value=" << shortest(r.reading.value)
         << " unit=" << q.unit << " instrument=" << quoted(r.reading.instrument.text()) << "\n";
  return true;
}

}  // namespace

const CommandGroup& meterWords() {
  static const CommandGroup group{
      {"meter read",
       "voltage|current|temperature",
       {.fixed = {oneOf("voltage|current|temperature")}},
       meterRead},
  };
  return group;
}

}  // namespace kv::app
