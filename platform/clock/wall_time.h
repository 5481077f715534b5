// The date and time of day a person reads (log lines, file names, records). They are the
// system's even when a run's waits go by a virtual clock: a log line stamped with a time no
// one lived through misleads whoever reads it later.
#pragma once

#include "platform/clock/clock.h"

namespace kv {

// The system's local date and time, to the second.
DateTime localDateTime();

// A virtual clock for the waits, timers and time of day the plug-ins measure with, whose
// date and time for people are the system's.
class VirtualClockOnRealDate : public VirtualClock {
 public:
  using VirtualClock::VirtualClock;
  DateTime now() const override { return localDateTime(); }
};

}  // namespace kv
