/*
 * Converts between UTF-8 and UTF-16 one code point at a time and stops at the first malformed
 * sequence. Both directions leave the output converted so far in place on failure, so callers must
 * look at the result.
 */
#include "platform/extensions/hqfileio/utf8_text.h"

#include <cstdint>

namespace hq::fileio {
namespace {

// Length of the sequence a lead byte opens, 0 for a byte that cannot lead.
int sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0x80 to 0xbf only continue a sequence, and 0xc0 and 0xc1 could open nothing but overlong
  // forms.
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  // A lead above 0xf4 would go past U+10FFFF.
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

void appendCodePoint(char32_t cp, std::u16string& out) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
    return;
  }
  // U+1F600 leaves 0xf600: the upper ten bits 0x3d give 0xd83d, the lower ten 0x200 give 0xde00.
  cp -= 0x10000;
  out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
  out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
}

}  // namespace

bool appendUtf16FromUtf8(std::string_view bytes, std::u16string& out) {
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    int n = sequenceLength(lead);
    // The second test refuses a sequence cut off by the end and keeps the loop below in range.
    if (n == 0 || i + n > bytes.size()) return false;
    // The shift leaves the lead's payload bits: for C3 A9 the mask is 0x1f, so 3 and then 0x29
    // make U+00E9.
    char32_t cp = n == 1 ? lead : lead & (0x7f >> n);
    for (int k = 1; k < n; ++k) {
      unsigned char c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by length: E0 80 80 decodes to 0, below the 0x800 that three bytes must
    // reach.
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    appendCodePoint(cp, out);
    i += n;
  }
  return true;
}

bool utf8FromUtf16(std::u16string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xd800 && cp <= 0xdbff) {
      if (i + 1 >= text.size() || text[i + 1] < 0xdc00 || text[i + 1] > 0xdfff) return false;
      // ++i also consumes the low half: D83D DE00 gives 0x10000 + 0xf400 + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xd800) << 10) + (text[++i] - 0xdc00);
    } else if (cp >= 0xdc00 && cp <= 0xdfff) {
      return false;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      // U+20AC becomes E2 82 AC: 4, 6 and 6 bits.
      out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }
  return true;
}

}  // namespace hq::fileio
