// kvValmo.ini [Instruments]: which meter reads each quantity and how a reading settles.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "host/meter_source.h"
#include "meter/meter.h"

namespace kv::meter {

// The settings of one quantity. `error` says which line does not read ("kvValmo.ini,
// [Instruments] VoltageSpread: ..."); a quantity with one is not read at all.
struct QuantitySettings {
  std::optional<MeterName> meter;  // nothing: no meter is set
  bool named = false;              // the quantity's key names a meter, readable or not
  ReadSettings read;
  std::string error;
};

struct InstrumentSettings {
  std::array<QuantitySettings, 3> quantities;  // in the order of host::quantities()
  const QuantitySettings& of(host::Quantity q) const;
};

// The section of the ini file at `iniFile`; a missing file or section sets no meter.
InstrumentSettings readInstrumentSettings(const std::string& iniFile);

}  // namespace kv::meter
