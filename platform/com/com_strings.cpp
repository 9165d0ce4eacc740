// COM strings: malloc'd blocks of a 32-bit byte count, the units and a NUL unit.
#include "hq/com/com_strings.h"

#include <cstdlib>

namespace hq::com {

BSTR SysAllocStringLen(const OLECHAR* text, UINT units) {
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

}  // namespace hq::com
