/*
 * Searches counted text with the standard algorithms. Nulls and short lengths are answered up
 * front, and the pointer found is then turned into an index.
 */
#include "runtime/textutil/text_search.h"

#include <algorithm>
#include <functional>

namespace hq {

namespace {

// The algorithms return the end pointer when nothing matches; that becomes -1.
int64_t indexIn(const char16_t* text, const char16_t* hit, int64_t length) {
  return hit == text + length ? -1 : hit - text;
}

}  // namespace

int64_t hqStrFindAny16(const char16_t* text, int64_t length, const char16_t* set, int64_t setLength) {
  if (!text || !set || length < 1 || setLength < 1) return -1;
  return indexIn(text, std::find_first_of(text, text + length, set, set + setLength), length);
}

int64_t hqStrFindStr16(const char16_t* text, int64_t length, const char16_t* needle,
                       int64_t needleLength) {
  // Comes before the null checks, so an empty needle gives 0 even for a null text.
  if (needleLength < 1) return 0;
  if (!text || !needle || length < needleLength) return -1;
  const char16_t* hit = std::search(text, text + length,
                                    std::boyer_moore_horspool_searcher(needle, needle + needleLength));
  return indexIn(text, hit, length);
}

int64_t hqStrFind16(const char16_t* text, int64_t length, char16_t unit) {
  if (!text || length < 1) return -1;
  return indexIn(text, std::find(text, text + length, unit), length);
}

int64_t hqStrSkip16(const char16_t* text, int64_t length, char16_t unit) {
  if (!text || length < 1) return 0;
  // Inverts the comparison, so the search stops at the first differing unit.
  auto other = [unit](char16_t u) { return u != unit; };
  return indexIn(text, std::find_if(text, text + length, other), length);
}

int hqStrEqual16(const char16_t* a, uint64_t aCount, const char16_t* b, uint64_t bCount) {
  // Comparing the counts first matters: std::equal is given no end for b and would otherwise read
  // aCount units of it.
  return aCount == bCount && std::equal(a, a + aCount, b) ? 1 : 0;
}

}  // namespace hq
