// Small operations the configuration build shares: copying a value's text into the configuration
// and telling whether a host option names this machine.
#pragma once

#include <cstdint>

#include "hq/mem_pool.h"
#include "hq/status.h"
#include "runtime/options/typed_option_set.h"

namespace hq {

struct HatcherConfig;

// Copies the value's text into a new NUL-terminated block of pool and stores it in *dst with its
// length in whichever length pointer is given. With compareFirst, a text in *dst equal to the
// value's (without regard to case) is kept. A value without text leaves *dst alone. The text it
// replaces is not freed: *dst may be a text shared with another record (a server holds its
// logical server's name), so the old block stays with the pool until the pool goes.
Status shtcCopyCountedString(MemPool* pool, const TypedValue* value, uint8_t compareFirst,
                             char16_t** dst, uint64_t* dstLength, uint32_t* dstLength32);

// 1 when a value of the option is "localhost", the state's DNS name or one of its host names
// (without regard to case); the value that named this machine (a real name before "localhost")
// is returned through matched when both out pointers are given.
uint8_t shtcIsLocalHost(HatcherConfig* config, const TypedOption* hostOption,
                        const char16_t** matched, uint64_t* matchedLength);

// What a repeated secret (a group's second password) is listed as.
inline constexpr char16_t kMaskedSecret[] = u"********";
inline constexpr uint64_t kMaskedSecretUnits = 8;

// The option's first value, or null.
inline const TypedValue* firstValue(const TypedOption* option) {
  return option && option->valueCount > 0 ? option->values[0] : nullptr;
}

// The group's option of the attribute id, or null.
inline const TypedOption* findOption(const TypedOptionGroup* group, uint32_t id) {
  for (int32_t i = 0; group && i < group->entryCount; ++i)
    if (group->entries[i]->id == id) return group->entries[i];
  return nullptr;
}

}  // namespace hq
