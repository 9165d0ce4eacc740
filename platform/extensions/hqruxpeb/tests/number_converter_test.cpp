// The server runtime's decimal converter: the whole 32-bit range, and refusals rather than
// truncated numbers or texts.
#include <gtest/gtest.h>

#include <string>

#include "platform/extensions/hqruxpeb/number_converter.h"

namespace hq {
namespace {

// The two values around the limit, 4294967295 and 4294967296, show that the range check is exact;
// the twenty-digit text would not fit 64 bits either.
TEST(NumberConverter, ParsesOnlyWholeDecimal32BitNumbers) {
  struct Case {
    std::u16string text;
    Status status;
    uint32_t value;
  } cases[] = {
      {u"0", HQ_OK, 0},
      {u"1000000", HQ_OK, 1000000},
      {u"4294967295", HQ_OK, 4294967295u},
      {u"4294967296", HQ_E_INVALID_ARG, 0},
      {u"99999999999999999999", HQ_E_INVALID_ARG, 0},
      {u"12a", HQ_E_INVALID_ARG, 0},
      {u"-1", HQ_E_INVALID_ARG, 0},
      {u" 1", HQ_E_INVALID_ARG, 0},
      {u"", HQ_E_INVALID_ARG, 0},
  };
  ServerDecimalConverter converter;
  for (const Case& c : cases) {
    uint32_t value = 7;
    EXPECT_EQ(converter.parse(c.text.data(), static_cast<uint32_t>(c.text.size()),
                              HQ_NUMBER_DECIMAL, &value),
              c.status);
    // The value is compared only after a success; for refused texts the status alone counts.
    if (c.status == HQ_OK) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(NumberConverter, FormatsWithTerminatorOrRefusesASmallBuffer) {
  ServerDecimalConverter converter;
  char16_t buffer[12];
  uint32_t length = 0;
  // Ten digits and the terminator fill exactly 11 units, the smallest capacity that works.
  ASSERT_EQ(converter.format(4294967295u, buffer, 11, HQ_NUMBER_DECIMAL, &length), HQ_OK);
  EXPECT_EQ(std::u16string(buffer), u"4294967295");
  EXPECT_EQ(length, 10u);
  ASSERT_EQ(converter.format(0, buffer, 2, HQ_NUMBER_DECIMAL, &length), HQ_OK);
  EXPECT_EQ(std::u16string(buffer), u"0");
  // A marker that shows whether the refused call below wrote anything.
  buffer[0] = u'x';
  // Seven digits need 8 units, so 7 is one short. The null length is allowed, as it is optional.
  EXPECT_EQ(converter.format(1000000, buffer, 7, HQ_NUMBER_DECIMAL, nullptr), HQ_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(buffer[0], u'x');
}

}  // namespace
}  // namespace hq
