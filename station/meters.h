// The station's meters: the ones kvValmo.ini [Instruments] names, read through libsigrok.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "host/meter_source.h"
#include "meter/meter.h"

namespace kv::app {

// Reads the settings at every call, so an edited kvValmo.ini counts from the next read; a
// setting that does not read fails the reads it rules with the line that names it. A read
// writes nothing anywhere.
class StationMeters : public host::MeterSource {
 public:
  explicit StationMeters(std::string hostFolder);

  bool hasMeter(host::Quantity q) const override;
  host::MeterResult read(host::Quantity q) override;
  const host::MeterResult* last(host::Quantity q) const override;

 private:
  std::string iniFile() const { return hostFolder_ + "kvValmo.ini"; }

  std::string hostFolder_;  // with its trailing '/'
  meter::MeterReader reader_;
  std::array<std::optional<host::MeterResult>, 3> last_;  // in the order of host::quantities()
};

std::unique_ptr<host::MeterSource> makeStationMeters(const std::string& hostFolder);

}  // namespace kv::app
