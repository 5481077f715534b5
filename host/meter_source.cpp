/*
 * Looks up the fixed table of measurable quantities, by enumerator or by case-insensitive name,
 * words an instrument's identity for the user, and answers for a station without meters. The
 * refusal takes its wording from the same table as the lookups.
 */
#include "host/meter_source.h"

#include <algorithm>
#include <cctype>

namespace kv::host {

namespace {

constexpr QuantityInfo kQuantities[] = {
    {.quantity = Quantity::Voltage, .name = "voltage", .key = "Voltage", .unit = "mV"},
    {.quantity = Quantity::Current, .name = "current", .key = "Current", .unit = "mA"},
    {.quantity = Quantity::Temperature,
     .name = "temperature",
     .key = "Temperature",
     .unit = "degC"},
};

bool sameWord(const std::string& a, const char* b) {
  const std::string w(b);
  // Sizes are compared first because std::equal with three iterators would otherwise read past a
  // shorter w.
  return a.size() == w.size() && std::equal(a.begin(), a.end(), w.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::span<const QuantityInfo> quantities() { return kQuantities; }

const QuantityInfo& quantityInfo(Quantity q) {
  // The result is dereferenced unchecked, so every Quantity needs a row in kQuantities.
  return *std::find_if(std::begin(kQuantities), std::end(kQuantities),
                       [q](const QuantityInfo& i) { return i.quantity == q; });
}

const QuantityInfo* quantityNamed(const std::string& name) {
  for (const auto& q : kQuantities)
    if (sameWord(name, q.name)) return &q;
  return nullptr;
}

std::string Instrument::text() const {
  // A part adds its separator only when text precedes it: model 34405A and serial SIM0001 without
  // a vendor give "34405A, S/N SIM0001".
  std::string t = vendor;
  if (!model.empty()) t += (t.empty() ? "" : " ") + model;
  if (!serial.empty()) t += (t.empty() ? "S/N " : ", S/N ") + serial;
  if (!firmware.empty()) t += (t.empty() ? "firmware " : ", firmware ") + firmware;
  return t.empty() ? device : t;
}

MeterResult NoMeters::read(Quantity q) {
  return {.ok = false,
          .reading = {},
          .error = std::string("no meter is set for ") + quantityInfo(q).name + " ([Instruments] " +
                   quantityInfo(q).key + " in kvValmo.ini)"};
}

}  // namespace kv::host
