// Variant texts against arbitrary input: the first byte picks the type a text is changed to, the
// rest is the text's UTF-16 units. A refused change leaves the target empty; an accepted value
// written as text reads back to a value that writes the same text again.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_pool.h"
#include "hq/com/com_strings.h"
#include "hq/com/com_variant.h"

using hq::fuzzing::require;
using namespace hq::com;

namespace {

constexpr VARTYPE kTargets[] = {VT_I2, VT_I4, VT_INT, VT_UI4, VT_I8,      VT_R8,
                                VT_DATE, VT_BOOL, VT_BSTR, VT_UNKNOWN, VT_ARRAY | VT_BSTR};

bool sameText(BSTR a, BSTR b) {
  return SysStringLen(a) == SysStringLen(b) &&
         std::memcmp(a, b, SysStringByteLen(a)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const VARTYPE vt = kTargets[data[0] % std::size(kTargets)];
  ComVariant text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocStringLen(nullptr, static_cast<UINT>((size - 1) / 2));
  std::memcpy(text.bstrVal, data + 1, (size - 1) / 2 * 2);

  ComVariant value;
  if (FAILED(VariantChangeType(&value, &text, 0, vt))) {
    require(value.vt == VT_EMPTY);
    return 0;
  }
  require(value.vt == vt);
  ComVariant written, reread, rewritten;
  if (FAILED(VariantChangeType(&written, &value, 0, VT_BSTR))) return 0;
  require(SUCCEEDED(VariantChangeType(&reread, &written, 0, vt)));
  require(SUCCEEDED(VariantChangeType(&rewritten, &reread, 0, VT_BSTR)));
  require(sameText(written.bstrVal, rewritten.bstrVal));
  return 0;
}
