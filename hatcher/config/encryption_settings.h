// Encryption rules of a connection: the level a client must meet and the algorithms it may use.
#pragma once

#include <cstdint>

#include "hq/mem_pool.h"
#include "hq/status.h"

namespace hq {

// Required encryption levels (word ids of RequiredEncryptionLevel).
inline constexpr uint32_t SHTC_ENCRYPT_NONE = 0;
inline constexpr uint32_t SHTC_ENCRYPT_CREDENTIALS = 1;
inline constexpr uint32_t SHTC_ENCRYPT_EVERYTHING = 2;

// One algorithm: an owned NUL-terminated copy of its name.
struct AlgorithmName {
  char16_t* name;
  int32_t length;
};

// The algorithm names as the Bridge protocol hands them to clients, in the form
//   u8 1, u8 count, then per name u8 length and that many bytes of the converted name,
// size 2 + count + sum of the lengths. Both u8 fields bound what it can say: more than 255 names,
// or a converted name longer than 255 bytes, cannot be encoded.
struct EncodedAlgorithmList {
  uint8_t* bytes;
  uint32_t size;
};

struct EncryptionSettings {
  uint32_t requiredLevel;
  uint32_t algorithmCount;
  AlgorithmName* algorithms;
  uint8_t* encodedList;        // EncodedAlgorithmList bytes
  uint32_t encodedListSize;
};

// One name already converted to the client encoding.
struct ConvertedName {
  const uint8_t* bytes;
  uint32_t size;
};

// Builds an EncodedAlgorithmList from pool. HQ_E_OUT_OF_RANGE when a count or a length does not
// fit its u8 field (an encoded list that wrapped would send clients a corrupted list), HQ_E_NOMEM.
Status shtcEncodeAlgorithmList(MemPool* pool, const ConvertedName* names, uint32_t count,
                               EncodedAlgorithmList* out);

// Index of the first name equal to the text without regard to case, or -1.
int32_t shtcAlgorithmFind(const EncryptionSettings& settings, const char16_t* name, uint32_t length);

// Appends an owned NUL-terminated copy of a name from pool. HQ_E_NOMEM leaves the list as it was.
Status shtcAlgorithmAppend(MemPool* pool, EncryptionSettings* settings, const char16_t* name,
                           uint32_t length);

// Frees every name, then the array, to pool; the count becomes 0.
void shtcAlgorithmsRelease(MemPool* pool, EncryptionSettings* settings);

}  // namespace hq
