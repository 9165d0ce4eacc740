// The columns of a filtered list's item: its value as text and the name of its kind.
#pragma once

#include <string>

#include "hq/rux_statistics.h"

namespace hq::rux {

// A count in decimal, a boolean "true" or "false", a time (seconds of the realtime clock) in
// ISO 8601 UTC with milliseconds ("2026-12-15T06:30:00.123Z"; a time no calendar date can show
// is given in seconds), a text as it is (empty when the item holds none).
std::u16string itemValueText(const StatisticsReading& reading);
// "boolean", "time", "count", "text".
std::u16string itemKindText(uint32_t kind);

// The ISO 8601 form alone; false when the time has no calendar date.
bool isoTimeText(double seconds, std::u16string* out);

}  // namespace hq::rux
