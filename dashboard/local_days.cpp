/*
 * Converts between calendar-day texts, stored UTC texts and `time_t`, leaning on the C library's
 * calendar and the process's time zone. Texts enter through two parsers: a strict one for days,
 * which checks that the date exists, and a looser one for stored times, which reads digits at
 * fixed places. Text that does not parse raises no error: callers get it back unchanged, or
 * nothing, or an empty list.
 */
#include "dashboard/local_days.h"

#include <cstdio>

namespace kv::dashboard {
namespace {

// Running past the end of `s` counts as a failure, so a short text needs no check beforehand. On
// failure `v` may hold a partial number.
bool number(const std::string& s, size_t at, size_t n, int& v) {
  v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

std::optional<std::tm> dayParts(const std::string& day) {
  int y, m, d;
  if (day.size() != 10 || day[4] != '-' || day[7] != '-' || !number(day, 0, 4, y) ||
      !number(day, 5, 2, m) || !number(day, 8, 2, d) || y < 1970 || m < 1 || m > 12 || d < 1)
    return std::nullopt;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The bool adds one day: February 2028 allows 28 + 1 = 29.
  if (d > kDays[m - 1] + (m == 2 && leap)) return std::nullopt;
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  // -1 lets mktime find out whether summer time applies on that date; a fixed 0 would put a summer
  // midnight an hour off.
  t.tm_isdst = -1;
  return t;
}

std::string format(const std::tm& t, const char* pattern) {
  char out[40];
  std::strftime(out, sizeof out, pattern, &t);
  return out;
}

std::optional<std::time_t> storedTime(const std::string& utc) {
  int y, mo, d, h, mi, s;
  if (utc.size() < 19 || !number(utc, 0, 4, y) || !number(utc, 5, 2, mo) || !number(utc, 8, 2, d) ||
      !number(utc, 11, 2, h) || !number(utc, 14, 2, mi) || !number(utc, 17, 2, s))
    return std::nullopt;
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // Reads the fields as UTC; mktime would take them for local time.
  return timegm(&t);
}

std::string localPattern(const std::string& storedUtc, const char* pattern) {
  auto when = storedTime(storedUtc);
  if (!when) return storedUtc;
  std::tm t{};
  localtime_r(&*when, &t);
  return format(t, pattern);
}

}  // namespace

std::optional<std::string> validDay(const std::string& text) {
  if (!dayParts(text)) return std::nullopt;
  return text;
}

std::string localDay(std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  return format(t, "%Y-%m-%d");
}

std::string dayAfter(const std::string& day, int days) {
  auto t = dayParts(day);
  if (!t) return day;
  // Noon keeps a daylight-saving change from moving the date.
  t->tm_mday += days;
  t->tm_hour = 12;
  // Carries an overflowing day into the month and year: 2026-12-31 plus 1 is day 32 of December,
  // which becomes 2027-01-01.
  std::mktime(&*t);
  return format(*t, "%Y-%m-%d");
}

std::string utcStartOf(const std::string& day) {
  auto t = dayParts(day);
  if (!t) return day;
  const std::time_t midnight = std::mktime(&*t);
  std::tm u{};
  gmtime_r(&midnight, &u);
  return format(u, "%Y-%m-%dT%H:%M:%S.000Z");
}

std::string localClock(const std::string& storedUtc) { return localPattern(storedUtc, "%H:%M:%S"); }

std::string localDateTime(const std::string& storedUtc) {
  return localPattern(storedUtc, "%Y-%m-%d %H:%M:%S");
}

std::string localClockOf(std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  return format(t, "%H:%M:%S");
}

std::vector<std::time_t> hourStartsOf(const std::string& day) {
  auto first = dayParts(day);
  auto next = dayParts(dayAfter(day, 1));
  if (!first || !next) return {};
  // Seconds from local midnight to the next: a day is whole hours long in every zone in use.
  constexpr std::time_t kHour = 3600;
  std::vector<std::time_t> hours;
  // Steps in elapsed seconds, not clock readings, so an hour that the clock repeats gets two
  // entries.
  for (std::time_t h = std::mktime(&*first), end = std::mktime(&*next); h < end; h += kHour)
    hours.push_back(h);
  return hours;
}

std::string utcTextOf(std::time_t when) {
  std::tm u{};
  gmtime_r(&when, &u);
  return format(u, "%Y-%m-%dT%H:%M:%S.000Z");
}

int localHour(std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  return t.tm_hour;
}

}  // namespace kv::dashboard
