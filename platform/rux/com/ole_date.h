// COM dates (days since 1899-12-30) and the runtime's (seconds since the Unix epoch): the two
// calendars meet at 1970-01-01, day 25569 of the COM one.
#pragma once

namespace hq::rux {

inline constexpr double kOleDateOfUnixEpoch = 25569.0;
inline constexpr double kSecondsPerDay = 86400.0;

constexpr double oleDateOfSeconds(double seconds) {
  return seconds / kSecondsPerDay + kOleDateOfUnixEpoch;
}
constexpr double secondsOfOleDate(double date) { return (date - kOleDateOfUnixEpoch) * kSecondsPerDay; }

}  // namespace hq::rux
