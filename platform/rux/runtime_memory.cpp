/*
 * Makes, resizes and frees the runtime's strings and arrays on the C heap. A string is one block,
 * header and text together; an array is a header with a separate element block, so resizing can
 * move the elements while the header's address stays valid. New memory is zeroed throughout, which
 * lets the freeing code walk half-filled arrays, since freeing a null string does nothing.
 */
#include "platform/rux/runtime_memory.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace hq::rux {

namespace {

// Element size of a type; 0 for a type the runtime does not know.
uint64_t elementSize(uint32_t type) {
  switch (type) {
    case RUX_ARRAY_STRING: return sizeof(RuxString*);
    case RUX_ARRAY_UUID: return sizeof(RuxUuid);
    case RUX_ARRAY_DATE_TIME: return sizeof(double);
    case RUX_ARRAY_LOG_CONFIG: return sizeof(RuxLogConfigEntry);
    case RUX_ARRAY_I32: return sizeof(int32_t);
    default: return 0;
  }
}

// Dividing avoids the overflow that count * size could have. The size must not be 0, so callers
// refuse unknown types first.
bool fitsInMemory(uint64_t count, uint64_t size) {
  return count <= std::numeric_limits<size_t>::max() / size;
}

// The strings elements own: a string element's, both of a logging configuration entry's.
void freeStrings(RuxArray* array, uint64_t from) {
  if (array->type == RUX_ARRAY_STRING)
    for (uint64_t i = from; i < array->count; ++i) freeString(array->strings()[i]);
  if (array->type == RUX_ARRAY_LOG_CONFIG)
    for (uint64_t i = from; i < array->count; ++i) {
      freeString(array->logConfig()[i].logger);
      freeString(array->logConfig()[i].level);
    }
}

}  // namespace

Status makeString(uint32_t units, RuxString** out) {
  // The byte count is 32 bits; one unit more holds the terminator.
  if (units > std::numeric_limits<uint32_t>::max() / 2 - 1) return HQ_E_INVALID_ARG;
  // For 3 units this is the header plus 8 bytes: 6 of text, which byteCount records, and 2 for the
  // terminator that calloc has already zeroed.
  size_t bytes = sizeof(RuxString) + (static_cast<size_t>(units) + 1) * sizeof(char16_t);
  auto* string = static_cast<RuxString*>(std::calloc(1, bytes));
  if (!string) return HQ_E_NOMEM;
  string->byteCount = units * 2;
  *out = string;
  return HQ_OK;
}

void freeString(RuxString* string) { std::free(string); }

Status makeArray(uint32_t type, uint64_t count, RuxArray** out) {
  uint64_t size = elementSize(type);
  if (size == 0) return HQ_E_INVALID_ARG;
  if (!fitsInMemory(count, size)) return HQ_E_NOMEM;
  auto* array = static_cast<RuxArray*>(std::calloc(1, sizeof(RuxArray)));
  if (!array) return HQ_E_NOMEM;
  // An empty array still gets room for one element, so a null block means only that memory ran
  // out.
  array->elements = std::calloc(count ? count : 1, size);
  if (!array->elements) {
    std::free(array);
    return HQ_E_NOMEM;
  }
  array->count = count;
  array->type = type;
  *out = array;
  return HQ_OK;
}

Status resizeArray(uint32_t type, uint64_t count, RuxArray* array) {
  uint64_t size = elementSize(type);
  if (size == 0 || array->type != type) return HQ_E_INVALID_ARG;
  if (count <= array->count) {
    // Must run before the count is lowered, because freeStrings stops at array->count: going from
    // 5 strings to 3 frees those at 3 and 4.
    freeStrings(array, count);
    array->count = count;
    // A block that cannot shrink stays as it is: it is merely larger than needed.
    if (void* smaller = std::realloc(array->elements, (count ? count : 1) * size))
      array->elements = smaller;
    return HQ_OK;
  }
  if (!fitsInMemory(count, size)) return HQ_E_NOMEM;
  void* grown = std::realloc(array->elements, count * size);
  // On failure realloc leaves the old block alone, and the array still has its old elements and
  // count.
  if (!grown) return HQ_E_NOMEM;
  // realloc does not clear what it adds, and a stray pointer there would later be freed as a
  // string.
  std::memset(static_cast<char*>(grown) + array->count * size, 0, (count - array->count) * size);
  array->elements = grown;
  array->count = count;
  return HQ_OK;
}

void freeArray(RuxArray* array, bool withElements) {
  if (!array) return;
  // Without withElements the strings outlive the array and belong to whoever still holds their
  // pointers.
  if (withElements) freeStrings(array, 0);
  std::free(array->elements);
  std::free(array);
}

}  // namespace hq::rux
