/*
 * Answers class questions about one UTF-16 unit from one of two sources, chosen anew on each call
 * by whether currentNls gives a service. Without one, a binary search runs over the range table of
 * the test; with one, ASCII units are looked up in the class records and higher units go to the
 * service once its Unicode data has been requested. The space test walks its own short list and
 * needs neither.
 */
#include "runtime/unicode/char_class.h"

#include <cstdint>

#include "runtime/unicode/nls_link.h"
#include "runtime/unicode/unicode_tables.h"

namespace hq {

namespace {

// Category masks handed to the service (one bit per general category, see AsciiClassRecord).
constexpr uint32_t kMaskDigit = 0x40;
constexpr uint32_t kMaskLower = 0x2;
constexpr uint32_t kMaskUpper = 0x1;
constexpr uint32_t kMaskAlpha = 0x60007;
// This is kMaskAlpha with kMaskDigit added: 0x60007 | 0x40.
constexpr uint32_t kMaskAlnum = 0x60047;
constexpr uint32_t kMaskPrint = 0x3ffe03ff;
constexpr uint32_t kMaskPunct = 0x3f80000;
constexpr uint32_t kMaskGraph = 0xfffe81ff;
constexpr uint32_t kMaskCntrl = 0x3c00;

// Both ends of a range are inclusive. The early exit in hqCharIsSpace16 relies on 0x3000 being the
// highest unit here.
constexpr CodeRange kWhiteSpace[] = {{0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085},
                                     {0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A},
                                     {0x2028, 0x2028}, {0x2029, 0x2029}, {0x202F, 0x202F},
                                     {0x205F, 0x205F}, {0x3000, 0x3000}};

// Finds the first range whose last unit is not below the given one, which needs sorted, disjoint
// ranges. With ranges 30-39 and 41-5A, unit 40 lands on the second, whose first unit is above it,
// so the answer is 0.
int inTable(const RangeTable& table, char16_t unit) {
  uint32_t lo = 0, hi = table.count;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (table.ranges[mid].last < unit) lo = mid + 1;
    else hi = mid;
  }
  // For a unit above the last range lo equals the count, and the first condition keeps the read
  // inside the table.
  return lo < table.count && table.ranges[lo].first <= unit ? 1 : 0;
}

// The service's answer for units of 128 and above, the ASCII record's below.
int serviceTest(NlsService* nls, char16_t unit, uint32_t mask) {
  if (unit < 128) return (kAsciiClass[unit].classMask & mask) ? 1 : 0;
  ensureUnicodeData(nls);
  return nls->hqNlsClassTest(unit, mask) ? 1 : 0;
}

int classTest(char16_t unit, uint32_t mask, const RangeTable& table) {
  NlsService* nls = currentNls();
  return nls ? serviceTest(nls, unit, mask) : inTable(table, unit);
}

bool isHexLetter(char16_t unit) {
  return (unit >= u'A' && unit <= u'F') || (unit >= u'a' && unit <= u'f') ||
         (unit >= 0xFF21 && unit <= 0xFF26) || (unit >= 0xFF41 && unit <= 0xFF46);
}

}  // namespace

int hqCharIsDigit16(char16_t unit) { return classTest(unit, kMaskDigit, kDigitTable); }
int hqCharIsLower16(char16_t unit) { return classTest(unit, kMaskLower, kLowerTable); }
int hqCharIsUpper16(char16_t unit) { return classTest(unit, kMaskUpper, kUpperTable); }
int hqCharIsAlpha16(char16_t unit) { return classTest(unit, kMaskAlpha, kAlphaTable); }
int hqCharIsPrint16(char16_t unit) { return classTest(unit, kMaskPrint, kPrintTable); }
int hqCharIsPunct16(char16_t unit) { return classTest(unit, kMaskPunct, kPunctTable); }
int hqCharIsGraph16(char16_t unit) { return classTest(unit, kMaskGraph, kGraphTable); }
int hqCharIsCntrl16(char16_t unit) { return classTest(unit, kMaskCntrl, kCntrlTable); }

int hqCharIsAlnum16(char16_t unit) {
  NlsService* nls = currentNls();
  if (nls) return serviceTest(nls, unit, kMaskAlnum);
  return inTable(kAlphaTable, unit) || inTable(kDigitTable, unit);
}

int hqCharIsXDigit16(char16_t unit) {
  // The letters must be tested first: the service path below asks with the digit mask alone, which
  // the ASCII record of 'a' to 'f' does not match.
  if (isHexLetter(unit)) return 1;
  return classTest(unit, kMaskDigit, kXDigitTable);
}

int hqCharIsSpace16(char16_t unit) {
  if (unit > 0x3000) return 0;
  for (const CodeRange& r : kWhiteSpace)
    if (unit >= r.first && unit <= r.last) return 1;
  return 0;
}

}  // namespace hq
