#include "platform/extensions/hqnlsudb/category_mask.h"

#include <unicode/uchar.h>

namespace hq::nlsudb {

namespace {

// Our bit of each ICU general category, indexed by UCharCategory.
constexpr uint8_t kBitOfCategory[U_CHAR_CATEGORY_COUNT] = {
    16,  // U_UNASSIGNED (Cn)
    0,   // U_UPPERCASE_LETTER
    1,   // U_LOWERCASE_LETTER
    2,   // U_TITLECASE_LETTER
    17,  // U_MODIFIER_LETTER
    18,  // U_OTHER_LETTER
    3,   // U_NON_SPACING_MARK
    5,   // U_ENCLOSING_MARK
    4,   // U_COMBINING_SPACING_MARK
    6,   // U_DECIMAL_DIGIT_NUMBER
    7,   // U_LETTER_NUMBER
    8,   // U_OTHER_NUMBER
    9,   // U_SPACE_SEPARATOR
    10,  // U_LINE_SEPARATOR
    11,  // U_PARAGRAPH_SEPARATOR
    12,  // U_CONTROL_CHAR
    13,  // U_FORMAT_CHAR
    15,  // U_PRIVATE_USE_CHAR
    14,  // U_SURROGATE
    20,  // U_DASH_PUNCTUATION
    21,  // U_START_PUNCTUATION
    22,  // U_END_PUNCTUATION
    19,  // U_CONNECTOR_PUNCTUATION
    25,  // U_OTHER_PUNCTUATION
    26,  // U_MATH_SYMBOL
    27,  // U_CURRENCY_SYMBOL
    28,  // U_MODIFIER_SYMBOL
    29,  // U_OTHER_SYMBOL
    23,  // U_INITIAL_PUNCTUATION
    24,  // U_FINAL_PUNCTUATION
};

}  // namespace

uint32_t categoryMaskOf(char16_t unit) {
  return 1u << kBitOfCategory[u_charType(unit)];
}

}  // namespace hq::nlsudb
