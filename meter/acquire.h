// One acquisition from a meter through libsigrok: found by its text, identified, set to the
// quantity's mode where the driver can, and read until its readings settle, run out or go
// wrong. Blocks as long as libsigrok does.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "meter/meter.h"
#include "meter/meter_modes.h"

namespace kv::meter {

struct Acquired {
  std::string failure;  // what went wrong, to follow the meter's name ("was not found ...")
  host::Instrument instrument;
  std::vector<std::string> channels;
  std::vector<Sample> samples;  // as they came, up to the first in a wrong mode
};

// `abandoned` set by another thread ends the acquisition at its next reading.
Acquired acquire(host::Quantity q, const MeterName& meter, const ReadSettings& settings,
                 const std::atomic<bool>& abandoned);

// Ends libsigrok's wait on a network meter that stopped answering: its raw TCP transport
// waits in recv with no timeout of its own, so the process's connections to the meter's
// address are shut down under it (libsigrok then sees the connection end and closes it itself).
// Nothing for a meter reached otherwise, whose transports keep their own timeouts.
void cutConnection(const MeterName& meter);

// Only the identity and channels of the meter, for a probe.
Acquired identify(const MeterName& meter);

}  // namespace kv::meter
