/*
 * Converts text between UTF-8 and UTF-16 and runs the wide formatter into a growing string. Both
 * directions go through single code points: one side decodes a sequence or surrogate pair, the
 * other encodes the result, and malformed input has already become U+FFFD by then. The encoders
 * therefore check nothing themselves.
 */
#include "platform/kernel/utf_text.h"

#include "platform/kernel/format/wide_format.h"

namespace hq {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point up to 0x10FFFF that is no surrogate. U+20AC takes the three-byte branch and
// gives E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void appendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
    return;
  }
  // The 20 bits left after the subtraction are split in two halves: U+1F600 leaves 0xF600, giving
  // D83D DE00.
  cp -= 0x10000;
  out += static_cast<char16_t>(0xD800 | (cp >> 10));
  out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
}

// Decodes one UTF-8 sequence at text[i], advancing i; malformed input gives U+FFFD and skips one
// byte so decoding always moves on.
char32_t decodeUtf8(std::string_view text, size_t& i) {
  auto b0 = static_cast<unsigned char>(text[i++]);
  if (b0 < 0x80) return b0;
  int extra = b0 >= 0xF0 && b0 < 0xF5 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC2 && b0 < 0xE0 ? 1 : -1;
  // Lead bytes from 0xF5 up got extra = 2 above and are turned away here by the second test.
  if (extra < 0 || (b0 >= 0xF0 && extra != 3) || i + extra > text.size()) return kReplacement;
  char32_t cp = b0 & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, such as E0 80 80 for zero, and encoded surrogates.
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return kReplacement;
  i += extra;
  return cp;
}

}  // namespace

void appendUtf16AsUtf8(std::string& out, const char16_t* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char32_t u = text[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      u = kReplacement;
    }
    appendUtf8(out, u);
  }
}

std::string utf16ToUtf8(const char16_t* text, size_t length) {
  std::string out;
  out.reserve(length);
  appendUtf16AsUtf8(out, text, length);
  return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) appendUtf16(out, decodeUtf8(text, i));
  return out;
}

Status formatToString(const char16_t* fmt, uint32_t fmtLen, std::u16string& out, va_list args) {
  out.resize(out.capacity() > 256 ? out.capacity() : 256);
  for (;;) {
    va_list copy;
    // Formatting uses up a va_list, so each round works on a fresh copy.
    va_copy(copy, args);
    uint64_t length = 0;
    Status status = wideFormatV(fmt, fmtLen, out.data(), out.size(), &length, copy);
    va_end(copy);
    if (status == HQ_OK) {
      out.resize(length);
      return HQ_OK;
    }
    // A length below the current size would not grow the buffer, so it ends the loop instead of
    // repeating it.
    if (status != HQ_E_BUFFER_TOO_SMALL || length < out.size()) {
      out.clear();
      return status;
    }
    out.resize(length + 1);
  }
}

}  // namespace hq
