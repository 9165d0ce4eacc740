/*
 * Rounds a date-time in seconds to whole milliseconds, splits these into a calendar day and a time
 * of day, and prints the fields; values outside the two limits go to plainNumber instead.
 */
#include "tools/hqcall/date_time_text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace hqcall {

namespace {

// 0000-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z in milliseconds since 1970.
constexpr double kFirstMillisecond = -62167219200000.0;
constexpr double kLastMillisecond = 253402300799999.0;

std::string plainNumber(double value) {
  char buffer[64];
  // to_chars writes no terminator, so the string is built from the returned end pointer.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, error == std::errc() ? end : buffer);
}

}  // namespace

std::string dateTimeText(double seconds) {
  double rounded = std::isfinite(seconds) ? std::round(seconds * 1000.0) : NAN;
  // Written as a negation because NAN fails both comparisons and must land here too. It also keeps
  // the cast to int64_t below within range.
  if (!(rounded >= kFirstMillisecond && rounded <= kLastMillisecond)) return plainNumber(seconds);
  using namespace std::chrono;
  sys_time<milliseconds> when{milliseconds(static_cast<int64_t>(rounded))};
  // floor goes to the earlier day even before 1970, so the time of day is never negative: -0.001
  // gives 1969-12-31T23:59:59.999Z.
  sys_days day = floor<days>(when);
  year_month_day date{day};
  hh_mm_ss time{when - day};
  // Sized for every field at its widest, not only for the four-digit years written here.
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()),
                static_cast<long>(time.subseconds().count()));
  return text;
}

}  // namespace hqcall
