/*
 * Edits text in place, without allocating: the results are never longer than the input, so reading
 * stays level with or ahead of writing.
 */
#include "runtime/textutil/text_edit.h"

namespace hq {

namespace {

bool isQuotedBy(const char16_t* text, uint64_t length) {
  if (!text || length < 2) return false;
  char16_t quote = text[0];
  return (quote == u'"' || quote == u'\'') && text[length - 1] == quote;
}

}  // namespace

void hqStrTranslate16(char16_t* text, uint64_t length, const char16_t* to, const char16_t* from,
                      int64_t listLength) {
  for (uint64_t i = 0; i < length; ++i) {
    for (int64_t j = 0; j < listLength; ++j) {
      if (text[i] != from[j]) continue;
      text[i] = to[j];
      // Stops a unit just replaced from being matched again by a later entry.
      break;
    }
  }
}

uint64_t hqStrUnquote16(char16_t* text, uint64_t length) {
  if (!isQuotedBy(text, length)) return length;
  const char16_t quote = text[0];
  const uint64_t last = length - 1;
  uint64_t out = 0;
  for (uint64_t i = 1; i < last; ++i) {
    text[out++] = text[i];
    // Skips the second quote of a pair: "a""b" between its quotes becomes a"b.
    if (text[i] == quote && i + 1 < last && text[i + 1] == quote) ++i;
  }
  // out is at most length - 2, so the NUL stays inside the original text.
  text[out] = 0;
  return out;
}

}  // namespace hq
