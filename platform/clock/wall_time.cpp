/*
 * Turns the system clock's current time into local calendar fields with full years.
 */
#include "platform/clock/wall_time.h"

#include <ctime>

namespace kv {

DateTime localDateTime() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace kv
