/*
 * Copies a text unit by unit for the log, cutting it first and then asking escaped() about each
 * unit left; those it picks are written as a backslash, u and four hex digits.
 */
#include "runtime/login/logged_text.h"

namespace hq {

namespace {

// A surrogate is judged by its neighbour: a high one passes only before a low one, and a low one
// only after a high one, so a valid pair stays as it is.
bool escaped(std::u16string_view text, size_t at) {
  char16_t unit = text[at];
  if (unit < 0x20 || (unit >= 0x7f && unit < 0xa0) || unit == u'\\' || unit == u'"' ||
      unit == 0x2028 || unit == 0x2029)
    return true;
  if (unit >= 0xd800 && unit < 0xdc00)
    return at + 1 >= text.size() || text[at + 1] < 0xdc00 || text[at + 1] >= 0xe000;
  if (unit >= 0xdc00 && unit < 0xe000) return at == 0 || text[at - 1] < 0xd800 || text[at - 1] >= 0xdc00;
  return false;
}

}  // namespace

std::u16string loggedText(std::u16string_view text) {
  const bool cut = text.size() > kLoggedUnits;
  size_t kept = cut ? kLoggedUnits : text.size();
  // A pair is not split at the cut.
  if (cut && text[kept - 1] >= 0xd800 && text[kept - 1] < 0xdc00) --kept;
  std::u16string out;
  for (size_t at = 0; at < kept; ++at) {
    if (!escaped(text, at)) {
      out += text[at];
      continue;
    }
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    out += u"\\u";
    // Takes the highest four bits first, so a line feed, 0x000a, gives the digits 000a.
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(text[at] >> shift) & 0xf];
  }
  if (cut) out += u"...";
  return out;
}

}  // namespace hq
