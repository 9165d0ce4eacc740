/*
 * Narrows a connection's algorithm names to bytes, encodes them as one list and puts that list
 * into the settings. The names are converted one after another into a single scratch buffer, and
 * the encoder reads them from there.
 */
#include "hatcher/config/build/algorithm_encoding.h"

#include <vector>

#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/text_converter.h"

namespace hq {
namespace {

// Without a converter of the host the names go out as they are when they are ASCII, as "?" else.
void narrow(const AlgorithmName& name, uint8_t* bytes, uint64_t* written) {
  for (int32_t i = 0; i < name.length; ++i) bytes[i] = name.name[i] < 0x80 ? uint8_t(name.name[i]) : '?';
  *written = uint64_t(name.length);
}

}  // namespace

Status shtcAlgorithmListEncode(HatcherState* state, MemPool* pool, EncryptionSettings* settings) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < settings->algorithmCount; ++i) total += uint64_t(settings->algorithms[i].length);
  // Sized once for one byte per UTF-16 unit, so names of 3 and 8 units get 11 bytes. It must not
  // grow later, because names[] keeps pointers into it.
  std::vector<uint8_t> converted(total);
  std::vector<ConvertedName> names(settings->algorithmCount);
  uint64_t at = 0;
  for (uint32_t i = 0; i < settings->algorithmCount; ++i) {
    const AlgorithmName& name = settings->algorithms[i];
    uint64_t written = 0;
    if (state->converter) {
      Status status = state->converter->convert(name.name, uint64_t(name.length) * sizeof(char16_t),
                                                converted.data() + at, uint64_t(name.length), &written, 0);
      if (status != HQ_OK) return status;
    } else {
      narrow(name, converted.data() + at, &written);
    }
    names[i] = ConvertedName{converted.data() + at, uint32_t(written)};
    at += written;
  }
  EncodedAlgorithmList list{};
  if (Status status = shtcEncodeAlgorithmList(pool, names.data(), settings->algorithmCount, &list)) return status;
  // The old list is released only now that the new one exists, so the early returns above leave
  // the settings untouched.
  poolRelease(pool, settings->encodedList);
  settings->encodedList = list.bytes;
  settings->encodedListSize = list.size;
  return HQ_OK;
}

}  // namespace hq
