/*
 * Keeps a growing array of algorithm names and packs converted names into the byte list for
 * clients. Names and array come from a pool, and the same pool must be given to release them.
 */
#include "hatcher/config/encryption_settings.h"

#include <cstring>

#include "hatcher/config/pool_record.h"
#include "runtime/unicode/case_map.h"

namespace hq {

Status shtcEncodeAlgorithmList(MemPool* pool, const ConvertedName* names, uint32_t count,
                               EncodedAlgorithmList* out) {
  if (count > 255) return HQ_E_OUT_OF_RANGE;
  // Two leading bytes plus one length byte per name; AES and DES give 2 + 2 + 6 = 10.
  uint64_t size = 2 + count;
  for (uint32_t i = 0; i < count; ++i) {
    // Checked before anything is allocated, so a refusal has nothing to free.
    if (names[i].size > 255) return HQ_E_OUT_OF_RANGE;
    size += names[i].size;
  }
  auto* bytes = static_cast<uint8_t*>(pool->hqPoolAlloc(size, 0));
  if (!bytes) return HQ_E_NOMEM;
  uint8_t* at = bytes;
  *at++ = 1;
  *at++ = static_cast<uint8_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    *at++ = static_cast<uint8_t>(names[i].size);
    if (names[i].size) std::memcpy(at, names[i].bytes, names[i].size);
    at += names[i].size;
  }
  out->bytes = bytes;
  out->size = static_cast<uint32_t>(size);
  return HQ_OK;
}

int32_t shtcAlgorithmFind(const EncryptionSettings& settings, const char16_t* name, uint32_t length) {
  for (uint32_t i = 0; i < settings.algorithmCount; ++i) {
    const AlgorithmName& known = settings.algorithms[i];
    if (hqStrEqualNoCase16(known.name, known.length, name, length)) return static_cast<int32_t>(i);
  }
  return -1;
}

Status shtcAlgorithmAppend(MemPool* pool, EncryptionSettings* settings, const char16_t* name,
                           uint32_t length) {
  char16_t* copy = poolTextCopy(pool, name, length);
  if (!copy) return HQ_E_NOMEM;
  // The copy is not in the list yet, so it must be freed here; the count rises only after both
  // allocations succeed.
  if (!poolArrayGrow(pool, settings->algorithms, settings->algorithmCount, 1)) {
    pool->hqPoolFree(copy);
    return HQ_E_NOMEM;
  }
  settings->algorithms[settings->algorithmCount++] = {copy, static_cast<int32_t>(length)};
  return HQ_OK;
}

void shtcAlgorithmsRelease(MemPool* pool, EncryptionSettings* settings) {
  // The names go first, because they are reached through the array.
  for (uint32_t i = 0; i < settings->algorithmCount; ++i) poolRelease(pool, settings->algorithms[i].name);
  poolRelease(pool, settings->algorithms);
  settings->algorithmCount = 0;
}

}  // namespace hq
