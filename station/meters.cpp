/*
 * Answers a request for a voltage, temperature or current reading from the meter that the settings
 * name for it. The settings are read afresh on each call, and a problem in them, or no meter at
 * all, becomes a failed result with its text. Whatever read() returns is also kept for last(), one
 * slot per quantity.
 */
#include "station/meters.h"

#include "meter/instrument_settings.h"
#include "records/record.h"

namespace kv::app {

namespace {

std::size_t indexOf(host::Quantity q) {
  for (std::size_t i = 0; i < host::quantities().size(); ++i)
    if (host::quantities()[i].quantity == q) return i;
  return 0;
}

}  // namespace

StationMeters::StationMeters(std::string hostFolder) : hostFolder_(std::move(hostFolder)) {
  // An empty folder becomes "/"; it is tested first because back() needs a character to look at.
  if (hostFolder_.empty() || hostFolder_.back() != '/') hostFolder_ += '/';
}

bool StationMeters::hasMeter(host::Quantity q) const {
  // Says whether a meter is named, not whether its setting can be used; a bad one is reported by
  // read().
  return meter::readInstrumentSettings(iniFile()).of(q).named;
}

host::MeterResult StationMeters::read(host::Quantity q) {
  const auto settings = meter::readInstrumentSettings(iniFile()).of(q);
  host::MeterResult result;
  if (!settings.error.empty()) {
    result.error = std::string("the ") + host::quantityInfo(q).name +
                   " meter cannot be read: " + settings.error;
  } else if (!settings.meter) {
    result = host::NoMeters().read(q);
  } else {
    const auto outcome = reader_.read(q, *settings.meter, settings.read);
    result = outcome.result;
    if (result.ok) result.reading.readAt = records::utcTimestampOf(outcome.readAtMs);
  }
  // Failures are kept too, so last() does not offer an older good reading after a failed one.
  last_[indexOf(q)] = result;
  return result;
}

const host::MeterResult* StationMeters::last(host::Quantity q) const {
  const auto& l = last_[indexOf(q)];
  // Null until the first read of that quantity. The pointer leads into this object, and the next
  // read of the same quantity changes what it shows.
  return l ? &*l : nullptr;
}

std::unique_ptr<host::MeterSource> makeStationMeters(const std::string& hostFolder) {
  return std::make_unique<StationMeters>(hostFolder);
}

}  // namespace kv::app
