// Memory primitives on bytes and UTF-16 units: fills, comparisons, searches, copies, reversal.
// Lengths are counts of elements; indexes are signed with -1 for "none".
// Note the order of hqMemCopy and hqMemMove: the source comes first.
#pragma once

#include <cstdint>

namespace hq {

class MemPool;

int hqMemAllEq8(uint8_t value, const void* buffer, uint64_t length);
int hqMemAllEq16(char16_t value, const char16_t* buffer, uint64_t count);
void hqMemFill8(void* destination, uint8_t value, uint64_t length);
void hqMemFill16(char16_t* destination, char16_t value, uint64_t count);
int hqMemCompare8(const void* a, const void* b, uint64_t length);
int hqMemCompare16(const char16_t* a, const char16_t* b, uint64_t count);
void hqMemCopy(const void* source, void* destination, uint64_t length);
void hqMemMove(const void* source, void* destination, uint64_t length);
// A copy in a block from the pool (allocate, flags 0); null when the source or the pool is null or
// the pool has no memory.
void* hqMemDup(const void* source, uint64_t length, MemPool* pool);
int64_t hqMemFind8(const void* buffer, uint64_t length, uint8_t value);
int64_t hqMemSkip8(const void* buffer, uint64_t length, uint8_t value);
int64_t hqMemSkip16(const char16_t* buffer, uint64_t count, char16_t value);
// 1 when some record of four units carries 0xFFFF as its fourth unit.
int hqQuadScanFFFF(const char16_t* records, uint64_t count);
int hqMemReverse8(void* buffer, uint64_t length);
void hqMemReverse16(char16_t* buffer, uint64_t count);

}  // namespace hq
