// In-place edits of counted UTF-16 text.
#pragma once

#include <cstdint>

namespace hq {

// Every unit found in the from list (first match) becomes the unit at the same position of the to
// list. Note the order: the to list comes first.
void hqStrTranslate16(char16_t* text, uint64_t length, const char16_t* to, const char16_t* from,
                      int64_t listLength);

// Removes the enclosing quotes of a text that starts and ends with the same quotation mark (" or
// '), in place: the units between move one place to the front, a doubled quote inside becomes
// one, and a NUL ends the result. Returns the new length; a text that is not so quoted is left as
// it is and its length returned.
uint64_t hqStrUnquote16(char16_t* text, uint64_t length);

}  // namespace hq
