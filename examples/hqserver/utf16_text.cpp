/*
 * Converts text between UTF-8 and UTF-16 and lays UTF-16 units out as bytes. Decoding UTF-8 is
 * strict: one malformed sequence fails the whole text, and a client name that fails becomes a
 * single question mark. The way back cannot fail, since unpaired surrogates are replaced. The
 * functions share no state.
 */
#include "examples/hqserver/utf16_text.h"

#include <cstdint>

namespace hqserver {

namespace {

// The code point that starts at `at`, moving `at` past it; false for a malformed sequence.
bool nextCodePoint(const std::string& text, size_t* at, char32_t* point) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(*at);
  size_t length = lead < 0x80          ? 1
                  : (lead >> 5) == 6    ? 2
                  : (lead >> 4) == 14   ? 3
                  : (lead >> 3) == 30   ? 4
                                        : 0;
  // A stray continuation byte such as 0x80 matches no lead pattern and gets length 0; a sequence
  // cut off by the end of the text stops here, before its missing bytes are read.
  if (length == 0 || *at + length > text.size()) return false;
  constexpr char32_t kLeadMask[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
  // Smallest value each length may carry: C0 80 decodes to 0, below 0x80, so it is refused as
  // overlong.
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  char32_t value = lead & kLeadMask[length];
  for (size_t i = 1; i < length; ++i) {
    if ((byte(*at + i) & 0xc0) != 0x80) return false;
    value = value << 6 | (byte(*at + i) & 0x3f);
  }
  if (value < kShortest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
    return false;
  *at += length;
  *point = value;
  return true;
}

}  // namespace

bool utf16FromUtf8(const std::string& text, std::u16string* units) {
  // Built apart so that a failure leaves *units untouched.
  std::u16string made;
  for (size_t at = 0; at < text.size();) {
    char32_t point;
    if (!nextCodePoint(text, &at, &point)) return false;
    if (point < 0x10000) {
      made.push_back(static_cast<char16_t>(point));
    } else {
      // U+1F600 leaves 0xF600, giving the pair D83D DE00.
      point -= 0x10000;
      made.push_back(static_cast<char16_t>(0xd800 + (point >> 10)));
      made.push_back(static_cast<char16_t>(0xdc00 + (point & 0x3ff)));
    }
  }
  if (units) *units = std::move(made);
  return true;
}

std::string utf8FromUtf16(const std::u16string& units) {
  std::string text;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t point = units[i];
    bool high = point >= 0xd800 && point <= 0xdbff;
    // The low half is consumed only when it completes a pair; otherwise the next unit is read on
    // its own.
    if (high && i + 1 < units.size() && units[i + 1] >= 0xdc00 && units[i + 1] <= 0xdfff)
      point = 0x10000 + ((point - 0xd800) << 10) + (units[++i] - 0xdc00);
    else if (point >= 0xd800 && point <= 0xdfff)
      point = 0xfffd;
    if (point < 0x80) {
      text.push_back(static_cast<char>(point));
      continue;
    }
    // Continuation bytes after the lead: U+20AC takes two, giving E2 82 AC.
    int extra = point < 0x800 ? 1 : point < 0x10000 ? 2 : 3;
    constexpr uint8_t kLead[] = {0, 0xc0, 0xe0, 0xf0};
    text.push_back(static_cast<char>(kLead[extra] | (point >> (6 * extra))));
    for (int shift = 6 * (extra - 1); shift >= 0; shift -= 6)
      text.push_back(static_cast<char>(0x80 | ((point >> shift) & 0x3f)));
  }
  return text;
}

std::u16string clientNameUnits(const std::string& name) {
  std::u16string units;
  if (!utf16FromUtf8(name, &units)) units.assign(1, u'?');
  return units;
}

std::string littleEndianBytes(const std::u16string& units) {
  std::string bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xff));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

}  // namespace hqserver
