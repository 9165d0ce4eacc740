// COM strings: malloc'd blocks of a 32-bit byte count, the units and a NUL unit.
#include "hq/com/com_strings.h"

#include <cstdlib>

namespace hq::com {

// Allocates, measures and frees length-prefixed strings and converts them to UTF-8. A BSTR points
// at the first unit, four bytes into its malloc'd block, so the length is read just before it and
// SysFreeString steps back to reach the block. A string must therefore come from here to be
// measured or freed here; null counts as empty.
BSTR SysAllocStringLen(const OLECHAR* text, UINT units) {
  // Keeps the byte count and the (units + 1) * 2 below from wrapping in 32 bits.
  if (units > (UINT32_MAX - sizeof(uint32_t) - 2) / 2) return nullptr;
  auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + (units + 1) * 2u));
  if (!block) return nullptr;
  *block = units * 2u;
  auto* out = reinterpret_cast<BSTR>(block + 1);
  if (text)
    std::memcpy(out, text, units * 2u);
  else
    std::memset(out, 0, units * 2u);
  out[units] = 0;
  return out;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  UINT units = 0;
  while (text[units]) ++units;
  return SysAllocStringLen(text, units);
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<uint32_t*>(text) - 1);
}

UINT SysStringByteLen(BSTR text) { return text ? reinterpret_cast<uint32_t*>(text)[-1] : 0; }
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / 2; }

std::string comStringUtf8(BSTR text) {
  const UINT units = SysStringLen(text);
  std::string out;
  out.reserve(units);
  for (UINT i = 0; i < units; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair and skips its second half: D83D DE00 gives 10000 + F400 + 200 =
      // 1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A lone surrogate has no UTF-8 form and becomes U+FFFD.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // U+00E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace hq::com
