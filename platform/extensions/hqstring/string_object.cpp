/*
 * Copies the units into the object's own vector and turns std::bad_alloc into a false return.
 */
#include "platform/extensions/hqstring/string_object.h"

#include <new>

namespace hq {

bool StringObjectImpl::assign(const char16_t* text, uint64_t length) {
  try {
    units_.assign(text, text + length);
    return true;
  } catch (const std::bad_alloc&) {
    units_.clear();
    return false;
  }
}

}  // namespace hq
