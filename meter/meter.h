// The station's meters, read through libsigrok: a meter is named as sigrok-cli's --driver takes
// it, probed, and read for one settled reference of a quantity in the host's unit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/meter_source.h"

namespace kv::meter {

struct Acquired;

// A meter as the settings name it: "scpi-dmm:conn=tcp-raw/127.0.0.1/5025".
struct MeterName {
  std::string driver;
  std::vector<std::pair<std::string, std::string>> options;  // in the text's order
  std::string text;                                          // as given, blanks trimmed
};

// Nothing, with the reason in `error`, for a text that names no driver, an option without a
// value, one given twice or one libsigrok does not take when it looks for a meter (conn,
// serialcomm).
std::optional<MeterName> parseMeterName(const std::string& text, std::string& error);

// What a probe found at one meter text, or what a driver found on its own.
struct FoundMeter {
  std::string text;  // the meter text that reaches it
  host::Instrument instrument;
  std::vector<std::string> channels;
  std::string error;  // why nothing answers there; empty when found
};

// Probes each meter text (one entry each, in order, found or with its error), then adds what
// libsigrok's meter drivers find on their own where that needs no connection option. `error`
// says why libsigrok could not be started at all (the list is then empty).
std::vector<FoundMeter> scanMeters(const std::vector<std::string>& texts, std::string& error);

// How one quantity is read.
struct ReadSettings {
  std::string channel;     // empty: the meter's first channel
  int settleReadings = 3;  // consecutive readings that must agree
  double spread = 0;       // how far they may lie apart, in the host's unit
  int maxReadings = 20;    // readings taken before giving up
  double timeoutSeconds = 10;
};

// A read's outcome; the reading's time in ms since the epoch, UTC.
struct ReadOutcome {
  host::MeterResult result;
  int64_t readAtMs = 0;
};

// Reads meters within a bound of their own. libsigrok blocks inside its reads and gives up
// only after its own timeout; a read that outlives its bound is left to finish on its thread,
// and the reader waits for those when it goes.
class MeterReader {
 public:
  MeterReader();
  ~MeterReader();
  MeterReader(const MeterReader&) = delete;
  MeterReader& operator=(const MeterReader&) = delete;

  // One settled reading of `q` from `meter`; every failure is one line naming the quantity and
  // the meter.
  ReadOutcome read(host::Quantity q, const MeterName& meter, const ReadSettings& settings);
  // The meter's identity and channels, or why there is none.
  FoundMeter probe(const MeterName& meter, double timeoutSeconds);

 private:
  struct Late;
  void reap();
  std::optional<Acquired> bounded(const MeterName& meter, double timeoutSeconds,
                                  std::function<Acquired(const std::atomic<bool>&)> work);
  std::list<std::unique_ptr<Late>> late_;
};

}  // namespace kv::meter
