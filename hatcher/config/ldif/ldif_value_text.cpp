#include "hatcher/config/ldif/ldif_value_text.h"

#include <cstdint>

#include "runtime/base64/base64.h"

namespace hq {

Status ldifDecodeBase64Value(MemPool* pool, char16_t* value, size_t* length) {
  char16_t* dest = value;  // the decoder writes no faster than it reads
  uint64_t decoded = 0;
  if (Status status = hqBase64Decode16(pool, value, static_cast<uint32_t>(*length), &dest, &decoded))
    return status;
  *length = decoded;
  // Text values are UTF-8 in this format; a password may be any bytes, and those stay as bytes.
  ldifUtf8UnitsToText(value, length);
  value[*length] = 0;
  return 0;
}

bool ldifUtf8UnitsToText(char16_t* units, size_t* length) {
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Validate first, so that a failure leaves the units as they were.
  for (int pass = 0; pass < 2; ++pass) {
    size_t out = 0;
    for (size_t i = 0; i < *length;) {
      const char16_t lead = units[i];
      const int n = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2
                    : lead >= 0xe0 && lead <= 0xef                 ? 3
                    : lead >= 0xf0 && lead <= 0xf4                 ? 4
                                                                   : 0;
      if (n == 0 || i + n > *length) return false;
      char32_t cp = n == 1 ? lead : lead & (0x7f >> n);
      for (int k = 1; k < n; ++k) {
        if ((units[i + k] & 0xc0) != 0x80 || units[i + k] > 0xff) return false;
        cp = (cp << 6) | (units[i + k] & 0x3f);
      }
      if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
      i += n;
      if (pass == 0) continue;
      if (cp < 0x10000) {
        units[out++] = static_cast<char16_t>(cp);
      } else {
        units[out++] = static_cast<char16_t>(0xd800 + ((cp - 0x10000) >> 10));
        units[out++] = static_cast<char16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff));
      }
    }
    if (pass == 1) *length = out;
  }
  return true;
}

}  // namespace hq
