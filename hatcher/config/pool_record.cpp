/*
 * Makes NUL-terminated pool copies of counted UTF-16 text; a length of 0 still allocates one unit
 * and yields an empty string.
 */
#include "hatcher/config/pool_record.h"

#include <cstring>

namespace hq {

char16_t* poolTextCopy(MemPool* pool, const char16_t* text, uint64_t length) {
  if (!pool) return nullptr;
  auto* copy = static_cast<char16_t*>(pool->hqPoolAlloc((length + 1) * sizeof(char16_t), 0));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text, length * sizeof(char16_t));
  copy[length] = u'\0';
  return copy;
}

}  // namespace hq
