// The base64 decoder against arbitrary texts (UTF-16 units). Decoding into an allocated cell and
// into a caller's buffer of exactly the promised size must agree; a failure must leave the
// allocated cell empty and nothing allocated; what decodes must encode back to text that decodes
// to the same units.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_text.h"
#include "fuzz/fuzz_pool.h"
#include "runtime/base64/base64.h"

using hq::fuzzing::FuzzPool;
using hq::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char16_t> text = hq::fuzzing::utf16Units(data, size);
  uint32_t count = static_cast<uint32_t>(text.size());
  FuzzPool pool;

  char16_t* allocated = nullptr;
  uint64_t allocatedLength = 1;
  hq::Status status = hq::hqBase64Decode16(&pool, text.data(), count, &allocated, &allocatedLength);

  // An empty room would be an empty cell; one unit stands for no room at all.
  std::vector<char16_t> room(count < 4 ? 1 : 3 * (count / 4));
  char16_t* given = room.data();
  uint64_t givenLength = 0;
  require(hq::hqBase64Decode16(&pool, text.data(), count, &given, &givenLength) == status);

  if (status != hq::HQ_OK) {
    require(allocated == nullptr && allocatedLength == 0 && pool.live() == 0);
    return 0;
  }
  require(allocatedLength == givenLength && allocated[allocatedLength] == u'\0');
  require(std::memcmp(allocated, given, givenLength * sizeof(char16_t)) == 0);

  char16_t* encoded = nullptr;
  uint64_t encodedLength = 0;
  require(hq::hqBase64Encode16(&pool, allocated, static_cast<uint32_t>(allocatedLength), &encoded,
                               &encodedLength) == hq::HQ_OK);
  char16_t* again = nullptr;
  uint64_t againLength = 0;
  require(hq::hqBase64Decode16(&pool, encoded, static_cast<uint32_t>(encodedLength), &again, &againLength) ==
          hq::HQ_OK);
  require(againLength == allocatedLength &&
          std::memcmp(again, allocated, againLength * sizeof(char16_t)) == 0);
  pool.hqPoolFree(allocated);
  pool.hqPoolFree(encoded);
  pool.hqPoolFree(again);
  require(pool.live() == 0);
  return 0;
}
