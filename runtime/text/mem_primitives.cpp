/*
 * Implements the element-wise memory routines, mostly as thin layers over the standard library,
 * with plain loops where a first index or a unit order is wanted. The routines trust the caller's
 * count and check no bounds. Zero-length guards stand before the mem calls because the C functions
 * want valid pointers even for length 0.
 */
#include "runtime/text/mem_primitives.h"

#include <algorithm>
#include <cstring>

#include "hq/mem_pool.h"

namespace hq {

// An empty range counts as all equal and gives 1.
int hqMemAllEq8(uint8_t value, const void* buffer, uint64_t length) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  return std::all_of(p, p + length, [value](uint8_t b) { return b == value; }) ? 1 : 0;
}

int hqMemAllEq16(char16_t value, const char16_t* buffer, uint64_t count) {
  return std::all_of(buffer, buffer + count, [value](char16_t u) { return u == value; }) ? 1 : 0;
}

void hqMemFill8(void* destination, uint8_t value, uint64_t length) {
  if (length) std::memset(destination, value, length);
}

void hqMemFill16(char16_t* destination, char16_t value, uint64_t count) {
  std::fill(destination, destination + count, value);
}

int hqMemCompare8(const void* a, const void* b, uint64_t length) {
  if (!length) return 0;
  int c = std::memcmp(a, b, length);  // memcmp compares as unsigned char
  // memcmp promises only the sign of its result, so it is reduced to exactly -1, 0 or 1.
  return (c > 0) - (c < 0);
}

// The order is by unit value, not by code point: a surrogate such as 0xD83D sorts below 0xFFFF.
int hqMemCompare16(const char16_t* a, const char16_t* b, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// The ranges must not overlap; hqMemMove is the one for that.
void hqMemCopy(const void* source, void* destination, uint64_t length) {
  if (length) std::memcpy(destination, source, length);
}

void hqMemMove(const void* source, void* destination, uint64_t length) {
  if (length) std::memmove(destination, source, length);
}

// A length of 0 with a valid source still asks the pool for a block, so the result is then
// whatever the pool returns.
void* hqMemDup(const void* source, uint64_t length, MemPool* pool) {
  if (!source || !pool) return nullptr;
  void* block = pool->hqPoolAlloc(length, 0);
  if (block) hqMemCopy(source, block, length);
  return block;
}

int64_t hqMemFind8(const void* buffer, uint64_t length, uint8_t value) {
  if (!buffer || !length) return -1;
  const void* hit = std::memchr(buffer, value, length);
  return hit ? static_cast<const uint8_t*>(hit) - static_cast<const uint8_t*>(buffer) : -1;
}

// Gives the index of the first byte that differs from value. Empty, null and wholly matching input
// share the answer -1.
int64_t hqMemSkip8(const void* buffer, uint64_t length, uint8_t value) {
  if (!buffer || !length) return -1;
  const auto* p = static_cast<const uint8_t*>(buffer);
  for (uint64_t i = 0; i < length; ++i)
    if (p[i] != value) return static_cast<int64_t>(i);
  return -1;
}

int64_t hqMemSkip16(const char16_t* buffer, uint64_t count, char16_t value) {
  if (!buffer || !count) return -1;
  for (uint64_t i = 0; i < count; ++i)
    if (buffer[i] != value) return static_cast<int64_t>(i);
  return -1;
}

int hqQuadScanFFFF(const char16_t* records, uint64_t count) {
  // The count is in records, not units: a count of 2 reads units 3 and 7.
  for (uint64_t i = 0; i < count; ++i)
    if (records[i * 4 + 3] == 0xFFFF) return 1;
  return 0;
}

int hqMemReverse8(void* buffer, uint64_t length) {
  if (length > 1) std::reverse(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
  return 0;
}

void hqMemReverse16(char16_t* buffer, uint64_t count) {
  if (count > 1) std::reverse(buffer, buffer + count);
}

}  // namespace hq
