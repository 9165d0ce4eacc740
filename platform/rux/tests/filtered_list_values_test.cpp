/*
 * Checks how statistics readings become the text and kind name shown in a list. Each case fills
 * the one field its kind uses, converts it and compares both strings, while times are also tried
 * at the edges of what a calendar date can express.
 */
#include "platform/rux/services/filtered_list_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace hq {
namespace {

// Value-initialised, so the fields a test leaves alone are zero, false or null.
StatisticsReading readingOf(uint32_t kind) {
  StatisticsReading r{};
  r.kind = kind;
  return r;
}

TEST(FilteredListValuesTest, EachKindHasItsText) {
  StatisticsReading boolean = readingOf(HQ_ITEM_BOOLEAN);
  boolean.boolean = true;
  StatisticsReading count = readingOf(HQ_ITEM_COUNT);
  count.count = -42;
  StatisticsReading time = readingOf(HQ_ITEM_TIME);
  // The fraction .1239 is cut to .123; rounding would give .124.
  time.time = 1797316200.1239;  // 2026-12-15T06:30:00.123Z
  StatisticsReading seconds = readingOf(HQ_ITEM_SECONDS);
  seconds.time = 12.5;
  StatisticsReading shortCount = readingOf(HQ_ITEM_SHORT);
  // 65535 must stay positive; read as a signed 16-bit number it would become -1.
  shortCount.count = 65535;
  StatisticsReading text = readingOf(HQ_ITEM_TEXT);
  text.text = u"sales\u00e9";
  text.textLength = 6;
  // Its text pointer stays null with length 0, which must give an empty string.
  StatisticsReading noText = readingOf(HQ_ITEM_TEXT);
  struct {
    const char* label;
    StatisticsReading reading;
    std::u16string value;
    std::u16string kind;
  } cases[] = {
      {"boolean", boolean, u"true", u"boolean"},
      {"false", readingOf(HQ_ITEM_BOOLEAN), u"false", u"boolean"},
      {"count", count, u"-42", u"count"},
      {"time", time, u"2026-12-15T06:30:00.123Z", u"time"},
      {"seconds", seconds, u"12.500000", u"seconds"},
      {"short", shortCount, u"65535", u"count"},
      {"text", text, u"sales\u00e9", u"text"},
      {"no text", noText, u"", u"text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rux::itemValueText(c.reading), c.value) << c.label;
    EXPECT_EQ(rux::itemKindText(c.reading.kind), c.kind) << c.label;
  }
}

TEST(FilteredListValuesTest, TimesWithoutACalendarDateAreShownInSeconds) {
  std::u16string text;
  EXPECT_TRUE(rux::isoTimeText(0, &text));
  EXPECT_EQ(text, u"1970-01-01T00:00:00.000Z");
  // Times before 1970 round down to the whole second: -0.5 is second -1 plus 500 ms, hence
  // 23:59:59.500.
  EXPECT_TRUE(rux::isoTimeText(-0.5, &text));
  EXPECT_EQ(text, u"1969-12-31T23:59:59.500Z");
  for (double t : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300})
    EXPECT_FALSE(rux::isoTimeText(t, &text)) << t;
  StatisticsReading huge = readingOf(HQ_ITEM_TIME);
  // Finite, yet too far off for a date, so the value falls back to plain seconds with three
  // decimals.
  huge.time = 1e15;
  EXPECT_EQ(rux::itemValueText(huge), u"1000000000000000.000");
}

}  // namespace
}  // namespace hq
