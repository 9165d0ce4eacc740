/*
 * Maps and compares counted UTF-16 text one unit at a time, so a mapping never changes the length
 * of a text. The in-place case changes and the Nls equality fetch the service once per call, while
 * plain equality, the hash and the collation share builtinLower, which keeps equal texts hashing
 * alike. The folds use the class tables instead of the case tables.
 */
#include "runtime/unicode/case_map.h"

#include <algorithm>

#include "runtime/text/mem_primitives.h"
#include "runtime/unicode/builtin_case.h"
#include "runtime/unicode/nls_link.h"

namespace hq {

namespace {

constexpr char16_t kBlank = 0x20;

// Units up to 127 stay with the built-in table, so ASCII text maps the same with or without a
// service.
char16_t lowerUnit(NlsService* nls, char16_t unit) {
  return nls && unit > 127 ? nls->hqNlsLower(unit, 1) : builtinLower(unit);
}

char16_t upperUnit(NlsService* nls, char16_t unit) {
  return nls && unit > 127 ? nls->hqNlsUpper(unit, 1) : builtinUpper(unit);
}

// 0 when the longer text's tail is all blanks, else -2 (a is the shorter) or 2 (b is).
int blankTailResult(const char16_t* a, uint64_t aCount, const char16_t* b, uint64_t bCount,
                    uint64_t n) {
  // The first n units are already known to match apart from case, and n is the shorter count, so
  // just the tail is left to decide.
  if (aCount == bCount) return 0;
  // Tail units are not ordered against a blank: "ab" against "ab" plus a tab gives -2, although a
  // tab is below 0x20.
  if (aCount < bCount) return hqMemAllEq16(kBlank, b + n, bCount - n) ? 0 : -2;
  return hqMemAllEq16(kBlank, a + n, aCount - n) ? 0 : 2;
}

}  // namespace

void hqStrLower16(char16_t* buffer, uint64_t count) {
  NlsService* nls = currentNls();
  std::transform(buffer, buffer + count, buffer, [nls](char16_t u) { return lowerUnit(nls, u); });
}

void hqStrUpper16(char16_t* buffer, uint64_t count) {
  NlsService* nls = currentNls();
  std::transform(buffer, buffer + count, buffer, [nls](char16_t u) { return upperUnit(nls, u); });
}

int hqStrEqualNoCase16(const char16_t* a, uint64_t aCount, const char16_t* b, uint64_t bCount) {
  if (aCount != bCount) return 0;
  for (uint64_t i = 0; i < aCount; ++i)
    if (a[i] != b[i] && builtinLower(a[i]) != builtinLower(b[i])) return 0;
  return 1;
}

uint32_t hqStrHashNoCase16(const char16_t* text, uint64_t count) {
  uint32_t hash = 2166136261u;  // FNV-1a over the lower-case units
  for (uint64_t i = 0; i < count; ++i) {
    const char16_t unit = builtinLower(text[i]);
    // Both bytes of the unit are hashed, low byte first, so the result does not depend on the
    // machine's byte order.
    hash = (hash ^ (unit & 0xff)) * 16777619u;
    hash = (hash ^ (unit >> 8)) * 16777619u;
  }
  return hash;
}

int hqStrEqualNoCaseNls16(const char16_t* a, uint64_t aCount, const char16_t* b, uint64_t bCount) {
  if (aCount != bCount) return 0;
  NlsService* nls = currentNls();
  for (uint64_t i = 0; i < aCount; ++i)
    if (lowerUnit(nls, a[i]) != lowerUnit(nls, b[i])) return 0;
  return 1;
}

int hqStrCollate16(const char16_t* a, uint64_t aCount, const char16_t* b, uint64_t bCount) {
  uint64_t n = std::min(aCount, bCount);
  int caseResult = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    // Only the first raw difference is kept, and a later caseless difference overrides it: "Abc"
    // against "aBD" records -1 at the first unit, then returns -2 at c and d.
    if (!caseResult) caseResult = a[i] < b[i] ? -1 : 1;
    char16_t la = builtinLower(a[i]), lb = builtinLower(b[i]);
    if (la != lb) return la < lb ? -2 : 2;
  }
  int tail = blankTailResult(a, aCount, b, bCount, n);
  return tail ? tail : caseResult;
}

void hqStrFoldLowest16(char16_t* buffer, uint64_t count) {
  std::transform(buffer, buffer + count, buffer, foldLowest);
}

void hqStrFoldHighest16(char16_t* buffer, uint64_t count) {
  std::transform(buffer, buffer + count, buffer, foldHighest);
}

}  // namespace hq
