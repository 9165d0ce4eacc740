// The MQI's fixed-length character and byte fields.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "hq/mqi.h"

namespace hq::mqi {

// The text of a field: up to its first NUL, trailing blanks left out.
std::string fixedText(const MQCHAR* field, size_t length);

template <size_t N>
std::string fixedText(const MQCHAR (&field)[N]) {
  return fixedText(field, N);
}

// Writes text blank-padded into a field; false, and the field left alone, when it does not fit.
bool putFixedText(std::string_view text, MQCHAR* field, size_t length);

// Message and correlation identifiers travel as 48 hexadecimal digits.
bool isNoneId(const MQBYTE24& id);
std::string idToText(const MQBYTE24& id);
// 48 hexadecimal digits read back; any other text is taken as bytes, cut or NUL-padded to 24.
void idFromText(std::string_view text, MQBYTE24& id);
// A new identifier no other message carries (random bytes).
void makeId(MQBYTE24& id);

}  // namespace hq::mqi
