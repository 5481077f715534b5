#include "meter/meter_modes.h"

#include <libsigrok/libsigrok.h>

#include <algorithm>
#include <iterator>

namespace kv::meter {

namespace {

// A mode by its quantity and the flags that tell it from the others of that quantity; the
// first row that fits names it.
struct ModeRow {
  uint32_t mq;
  uint32_t flags;  // all of these set
  const char* name;
};
constexpr ModeRow kModes[] = {
    {.mq = SR_MQ_VOLTAGE, .flags = SR_MQFLAG_DIODE, .name = "diode test"},
    {.mq = SR_MQ_VOLTAGE, .flags = SR_MQFLAG_AC, .name = "AC voltage"},
    {.mq = SR_MQ_VOLTAGE, .flags = 0, .name = "DC voltage"},
    {.mq = SR_MQ_CURRENT, .flags = SR_MQFLAG_AC, .name = "AC current"},
    {.mq = SR_MQ_CURRENT, .flags = 0, .name = "DC current"},
    {.mq = SR_MQ_RESISTANCE, .flags = 0, .name = "resistance"},
    {.mq = SR_MQ_CONTINUITY, .flags = 0, .name = "continuity"},
    {.mq = SR_MQ_CAPACITANCE, .flags = 0, .name = "capacitance"},
    {.mq = SR_MQ_TEMPERATURE, .flags = 0, .name = "temperature"},
    {.mq = SR_MQ_FREQUENCY, .flags = 0, .name = "frequency"},
    {.mq = SR_MQ_DUTY_CYCLE, .flags = 0, .name = "duty cycle"},
    {.mq = SR_MQ_PULSE_WIDTH, .flags = 0, .name = "pulse width"},
    {.mq = SR_MQ_CONDUCTANCE, .flags = 0, .name = "conductance"},
    {.mq = SR_MQ_POWER, .flags = 0, .name = "power"},
    {.mq = SR_MQ_GAIN, .flags = 0, .name = "gain"},
    {.mq = SR_MQ_TIME, .flags = 0, .name = "time"},
};

// A unit a quantity's readings may come in, and how it becomes the host's: host = v * scale
// + offset.
struct UnitRow {
  uint32_t unit;
  const char* symbol;
  double scale, offset;
};

// What a quantity is read as: its mode, the flags that rule it out, its units.
struct QuantityRow {
  host::Quantity quantity;
  uint32_t mq;
  uint32_t refused;  // flags of another mode of the same quantity
  uint64_t asked;    // the flags that ask for the mode
  const char* mode;
  UnitRow units[3];
};
constexpr QuantityRow kQuantities[] = {
    {.quantity = host::Quantity::Voltage,
     .mq = SR_MQ_VOLTAGE,
     .refused = SR_MQFLAG_AC | SR_MQFLAG_DIODE,
     .asked = SR_MQFLAG_DC,
     .mode = "DC voltage",
     .units = {{.unit = SR_UNIT_VOLT, .symbol = "V", .scale = 1000, .offset = 0}}},
    {.quantity = host::Quantity::Current,
     .mq = SR_MQ_CURRENT,
     .refused = SR_MQFLAG_AC,
     .asked = SR_MQFLAG_DC,
     .mode = "DC current",
     .units = {{.unit = SR_UNIT_AMPERE, .symbol = "A", .scale = 1000, .offset = 0}}},
    {.quantity = host::Quantity::Temperature,
     .mq = SR_MQ_TEMPERATURE,
     .refused = 0,
     .asked = 0,
     .mode = "temperature",
     .units = {{.unit = SR_UNIT_CELSIUS, .symbol = "degC", .scale = 1, .offset = 0},
               {.unit = SR_UNIT_KELVIN, .symbol = "K", .scale = 1, .offset = -273.15},
               {.unit = SR_UNIT_FAHRENHEIT,
                .symbol = "degF",
                .scale = 5.0 / 9.0,
                .offset = -32 * 5.0 / 9.0}}},
};

// Units a refused reading may come in, for its message.
constexpr UnitRow kOtherUnits[] = {
    {.unit = SR_UNIT_OHM, .symbol = "ohm", .scale = 1, .offset = 0},
    {.unit = SR_UNIT_FARAD, .symbol = "F", .scale = 1, .offset = 0},
    {.unit = SR_UNIT_HERTZ, .symbol = "Hz", .scale = 1, .offset = 0},
    {.unit = SR_UNIT_DECIBEL_VOLT, .symbol = "dBV", .scale = 1, .offset = 0},
    {.unit = SR_UNIT_DECIBEL_MW, .symbol = "dBm", .scale = 1, .offset = 0},
    {.unit = SR_UNIT_PERCENTAGE, .symbol = "%", .scale = 1, .offset = 0},
};

const QuantityRow& rowOf(host::Quantity q) {
  return *std::find_if(std::begin(kQuantities), std::end(kQuantities),
                       [q](const QuantityRow& r) { return r.quantity == q; });
}

std::string unitSymbol(uint32_t unit) {
  for (const auto& q : kQuantities)
    for (const auto& u : q.units)
      if (u.symbol && u.unit == unit) return u.symbol;
  for (const auto& u : kOtherUnits)
    if (u.unit == unit) return u.symbol;
  return "unit " + std::to_string(unit);
}

}  // namespace

std::string modeName(const Sample& s) {
  for (const auto& m : kModes)
    if (m.mq == s.mq && (s.mqflags & m.flags) == m.flags) return m.name;
  return "a quantity libsigrok numbers " + std::to_string(s.mq);
}

const char* wantedMode(host::Quantity q) { return rowOf(q).mode; }

ModeRequest modeRequest(host::Quantity q) { return {.mq = rowOf(q).mq, .mqflags = rowOf(q).asked}; }

std::optional<double> inHostUnit(host::Quantity q, const Sample& s, std::string& reports) {
  const auto& row = rowOf(q);
  if (s.mq != row.mq || (s.mqflags & row.refused) != 0) {
    reports = modeName(s);
    return std::nullopt;
  }
  for (const auto& u : row.units)
    if (u.symbol && u.unit == s.unit) return s.value * u.scale + u.offset;
  reports = modeName(s) + " in " + unitSymbol(s.unit);
  return std::nullopt;
}

}  // namespace kv::meter
