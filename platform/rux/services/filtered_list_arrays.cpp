/*
 * Copies UTF-16 texts into runtime string arrays, singly or as a pair. Outputs are written only on
 * success, and what was made before a failure is freed; callers rely on this when they build
 * several arrays for one answer.
 */
#include "platform/rux/services/filtered_list_arrays.h"

#include <algorithm>

#include "platform/rux/runtime_memory.h"

namespace hq::rux {

Status makeStringArray(const std::vector<std::u16string>& texts, RuxArray** out) {
  RuxArray* array = nullptr;
  Status status = makeArray(RUX_ARRAY_STRING, texts.size(), &array);
  for (size_t i = 0; status == HQ_OK && i < texts.size(); ++i) {
    // A reference to the array's own element: each string belongs to the array as soon as it is
    // made, so freeing the array on failure releases it too.
    RuxString*& string = array->strings()[i];
    status = makeString(static_cast<uint32_t>(texts[i].size()), &string);
    if (status == HQ_OK) std::copy(texts[i].begin(), texts[i].end(), string->text());
  }
  if (status != HQ_OK) {
    if (array) freeArray(array, true);
    return status;
  }
  *out = array;
  return HQ_OK;
}

Status makeStringArrays(const std::vector<std::u16string>& first,
                        const std::vector<std::u16string>& second, RuxArray** firstOut,
                        RuxArray** secondOut) {
  RuxArray* made = nullptr;
  if (Status status = makeStringArray(first, &made); status != HQ_OK) return status;
  // secondOut is written only if this succeeds, and then nothing is left to fail, so the caller
  // gets both arrays or neither.
  if (Status status = makeStringArray(second, secondOut); status != HQ_OK) {
    freeArray(made, true);
    return status;
  }
  *firstOut = made;
  return HQ_OK;
}

}  // namespace hq::rux
