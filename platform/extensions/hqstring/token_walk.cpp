#include "platform/extensions/hqstring/token_walk.h"

namespace hq {
namespace {

bool isDelimiter(char16_t unit, const char16_t* delimiters, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    if (delimiters[i] == unit) return true;
  return false;
}

// An introducer is a delimiter that begins a word: a "/" or "-" inside a value (a path, a
// hyphenated name) is text, not a new option.
bool isIntroducer(const char16_t* text, uint64_t at, const char16_t* delimiters, uint64_t count) {
  if (!isDelimiter(text[at], delimiters, count)) return false;
  return at == 0 || text[at - 1] == u' ';
}

}  // namespace

bool tokenWalkNext(const char16_t* text, uint64_t length, const char16_t* delimiters,
                   uint64_t delimiterCount, uint64_t* position, TokenSpan* piece) {
  uint64_t at = *position;
  while (at < length && !isIntroducer(text, at, delimiters, delimiterCount)) ++at;
  if (at >= length) {
    *position = length;
    return false;
  }
  while (at < length && isDelimiter(text[at], delimiters, delimiterCount)) ++at;
  uint64_t end = at;
  while (end < length && !isIntroducer(text, end, delimiters, delimiterCount)) ++end;
  piece->start = at;
  piece->length = end - at;
  *position = end;
  return true;
}

}  // namespace hq
