// Date-times as hqcall shows them: seconds since 1970-01-01 UTC (the runtime's date-time values)
// as ISO 8601 in UTC with milliseconds.
#pragma once

#include <string>

namespace hqcall {

// "2026-12-15T06:30:00.123Z", rounded to the nearest millisecond. A value that is no date of
// the years 0000 to 9999 (not finite, or out of that range) shows as the plain number, so that
// nothing a peer sends is hidden or misread as another date.
std::string dateTimeText(double seconds);

}  // namespace hqcall
