/*
 * Copies option text into pool memory and decides whether a host option means this machine. The
 * copy reports its length through whichever counter the caller keeps; the host test compares each
 * value with the names held in the hatcher state. Neither needs any earlier call beyond a filled
 * state.
 */
#include "hatcher/config/build/config_text.h"

#include <cstring>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

constexpr char16_t kLocalhost[] = u"localhost";
constexpr uint64_t kLocalhostLength = 9;

bool namesState(const HatcherState* state, const TypedValue* value) {
  if (state->dnsName &&
      hqStrEqualNoCase16(value->text, value->textLength, state->dnsName, state->dnsNameLength))
    return true;
  for (uint32_t i = 0; i < state->hostNameCount; ++i)
    if (hqStrEqualNoCase16(value->text, value->textLength, state->hostNames[i],
                           state->hostNameLengths[i]))
      return true;
  return false;
}

}  // namespace

Status shtcCopyCountedString(MemPool* pool, const TypedValue* value, uint8_t compareFirst,
                             char16_t** dst, uint64_t* dstLength, uint32_t* dstLength32) {
  if (!value || !value->text) return 0;
  // The 64-bit length wins when both are given; with neither, the old text is compared as having
  // length 0.
  const uint64_t current = dstLength ? *dstLength : dstLength32 ? *dstLength32 : 0;
  if (compareFirst && *dst && hqStrEqualNoCase16(*dst, current, value->text, value->textLength))
    return 0;
  auto* copy =
      static_cast<char16_t*>(pool->hqPoolAlloc((value->textLength + 1) * sizeof(char16_t), 0));
  // *dst and its lengths are still untouched here, so a failed copy leaves the old text usable.
  if (!copy) return HQ_E_NOMEM;
  std::memcpy(copy, value->text, value->textLength * sizeof(char16_t));
  copy[value->textLength] = 0;
  *dst = copy;
  if (dstLength) *dstLength = value->textLength;
  if (dstLength32) *dstLength32 = static_cast<uint32_t>(value->textLength);
  return 0;
}

uint8_t shtcIsLocalHost(HatcherConfig* config, const TypedOption* hostOption,
                        const char16_t** matched, uint64_t* matchedLength) {
  if (!hostOption) return 0;
  const TypedValue* localhost = nullptr;
  const TypedValue* found = nullptr;
  for (int32_t i = 0; i < hostOption->valueCount && !found; ++i) {
    const TypedValue* value = hostOption->values[i];
    if (!value || !value->text) continue;
    if (hqStrEqualNoCase16(value->text, value->textLength, kLocalhost, kLocalhostLength)) {
      // "localhost" is only remembered, and the search goes on: for the values "localhost", then
      // the DNS name, the DNS name is returned.
      if (!localhost) localhost = value;
      continue;
    }
    if (namesState(config->hatcher, value)) found = value;
  }
  if (!found) found = localhost;
  if (!found) return 0;
  if (matched && matchedLength) {
    *matched = found->text;
    *matchedLength = found->textLength;
  }
  return 1;
}

}  // namespace hq
