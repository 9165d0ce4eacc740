#include "platform/rux/services/filtered_list_values.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace hq::rux {

namespace {

std::u16string widen(const char* text) {
  std::u16string out;
  while (*text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text++)));
  return out;
}

// Years beyond four digits are no ISO 8601 text a reader expects.
constexpr double kLatestTime = 253402300799.0;  // 9999-12-31T23:59:59Z
constexpr double kEarliestTime = -62135596800.0;  // 0001-01-01T00:00:00Z

}  // namespace

bool isoTimeText(double seconds, std::u16string* out) {
  if (!std::isfinite(seconds) || seconds < kEarliestTime || seconds >= kLatestTime + 1) return false;
  const double whole = std::floor(seconds);
  int millis = static_cast<int>((seconds - whole) * 1000);
  if (millis > 999) millis = 999;
  const time_t second = static_cast<time_t>(whole);
  struct tm utc;
  if (!gmtime_r(&second, &utc)) return false;
  // Room for any int in each of the seven fields, not only a real date's, so the text is never cut.
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  *out = widen(text);
  return true;
}

std::u16string itemValueText(const StatisticsReading& reading) {
  switch (reading.kind) {
    case HQ_ITEM_BOOLEAN: return reading.boolean ? u"true" : u"false";
    case HQ_ITEM_TIME: {
      std::u16string text;
      if (isoTimeText(reading.time, &text)) return text;
      char seconds[48];
      std::snprintf(seconds, sizeof seconds, "%.3f", reading.time);
      return widen(seconds);
    }
    case HQ_ITEM_SECONDS: {
      // To the microsecond: a call's run time is often far below a millisecond.
      char seconds[48];
      std::snprintf(seconds, sizeof seconds, "%.6f", reading.time);
      return widen(seconds);
    }
    case HQ_ITEM_SHORT:
    case HQ_ITEM_COUNT: return widen(std::to_string(reading.count).c_str());
    case HQ_ITEM_TEXT:
      return reading.text ? std::u16string(reading.text, reading.textLength) : std::u16string();
    default: return std::u16string();
  }
}

std::u16string itemKindText(uint32_t kind) {
  switch (kind) {
    case HQ_ITEM_BOOLEAN: return u"boolean";
    case HQ_ITEM_TIME: return u"time";
    case HQ_ITEM_SECONDS: return u"seconds";
    case HQ_ITEM_SHORT:
    case HQ_ITEM_COUNT: return u"count";
    default: return u"text";
  }
}

}  // namespace hq::rux
