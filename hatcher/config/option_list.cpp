// Making, filling and emptying option lists.
#include "hatcher/config/option_list.h"

#include <cstring>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/hqstring.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// Keeps name/value entries in insertion order, with their texts copied into the owner's pool. A
// set first looks for the name and then either replaces the value in place or appends an entry;
// lists that do not merge skip the search. Whatever changes an entry also corrects lineLength by
// that entry's share, because join allocates its buffer from that sum. Clear empties a list for
// further use, while destroy ends it, and both must run while the owner and its pool still exist.
constexpr int32_t kDefaultCapacity = 15;
// Added to the capacity each time the array is full: a default list goes from 15 to 20 slots on
// its 16th entry.
constexpr int32_t kGrowth = 5;

MemPool* poolOf(const OptionList* list) { return list->owner->pool; }

// Only the blank U+0020 counts; a tab or other white space does not cause quoting.
bool holdsBlank(const char16_t* value, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (value[i] == u' ') return true;
  return false;
}

// Quotes only ever go around a value: an entry without one writes none, so it counts none.
uint8_t wantsQuotes(const char16_t* value, uint32_t length, uint32_t flags) {
  // Null and empty differ here: an empty value that is not null is still quoted when the flag asks
  // for it.
  if (!value) return 0;
  return (flags & SHTC_OPT_QUOTE) || holdsBlank(value, length) ? 1 : 0;
}

// A name of 4 units with the quoted value "80 81" counts 4 + 5 + 2 = 11. The result depends on the
// entry's current fields, so a share must be subtracted before they change and added after.
uint64_t shareOf(const OptionEntry& entry) {
  return uint64_t(entry.nameLength) + uint64_t(entry.valueLength) + (entry.quoted ? 2 : 0);
}

// A counted copy (the NUL it carries is not counted); a null text gives null.
char16_t* copyOf(MemPool* pool, const char16_t* text, uint32_t length, bool* failed) {
  // A null text is not a failure, so the flag tells "no value" from "no memory". It is never reset
  // here, which lets one flag cover several copies.
  if (!text) return nullptr;
  char16_t* copy = poolTextCopy(pool, text, length);
  if (!copy) *failed = true;
  return copy;
}

// A nonzero length is taken as given; only a group passed with length 0 is scanned, and it must
// then end in NUL.
uint64_t measured(const char16_t* group, uint64_t groupLength) {
  if (!group || groupLength) return groupLength;
  uint64_t n = 0;
  while (group[n]) ++n;
  return n;
}

// Returns the first match in list order. The pointer goes into the entry array, so it must not be
// kept across an append or a removal.
OptionEntry* findEntry(OptionList* list, const char16_t* name, uint32_t nameLength) {
  for (int32_t i = 0; i < list->count; ++i) {
    OptionEntry& entry = list->entries[i];
    if (hqStrEqualNoCase16(entry.name, entry.nameLength, name, nameLength)) return &entry;
  }
  return nullptr;
}

// The group is left alone because the entry only borrows it.
void freeEntryTexts(MemPool* pool, OptionEntry& entry) {
  poolRelease(pool, entry.name);
  poolRelease(pool, entry.value);
}

// The entry keeps its position and the spelling of its first name; only value, flags and possibly
// the group change.
Status replace(OptionList* list, OptionEntry& entry, const char16_t* group, uint64_t groupLength,
               uint32_t flags, const char16_t* value, uint32_t valueLength) {
  bool failed = false;
  // Copied before the old value is released, so a failed allocation leaves the entry intact and
  // the new text may even lie within the old one.
  char16_t* copy = copyOf(poolOf(list), value, valueLength, &failed);
  if (failed) return HQ_E_NOMEM;
  list->lineLength -= shareOf(entry);
  poolRelease(poolOf(list), entry.value);
  entry.value = copy;
  entry.valueLength = copy ? static_cast<int32_t>(valueLength) : 0;
  entry.quoted = wantsQuotes(copy, valueLength, flags);
  entry.flags = flags;
  // A set without a group keeps the earlier label, whereas the flags above are overwritten each
  // time.
  if (group) entry.group = group, entry.groupLength = groupLength;
  list->lineLength += shareOf(entry);
  return HQ_OK;
}

Status append(OptionList* list, const char16_t* name, uint32_t nameLength, const char16_t* group,
              uint64_t groupLength, uint32_t flags, const char16_t* value, uint32_t valueLength) {
  MemPool* pool = poolOf(list);
  if (list->count == list->capacity) {
    // Grows before any text is copied. If a copy then fails, the list keeps the larger array, but
    // its count, entries and lineLength are unchanged.
    if (!poolArrayGrow(pool, list->entries, uint64_t(list->capacity), kGrowth)) return HQ_E_NOMEM;
    list->capacity += kGrowth;
  }
  bool failed = false;
  OptionEntry entry{};
  // A null name is stored as an empty text, so a stored entry always has a name. It must come with
  // length 0.
  entry.name = copyOf(pool, name ? name : u"", nameLength, &failed);
  entry.value = copyOf(pool, value, valueLength, &failed);
  if (failed) {
    // One of the two copies may have succeeded, and the entry is not in the list yet, so nothing
    // else would free it.
    freeEntryTexts(pool, entry);
    return HQ_E_NOMEM;
  }
  // Changes the copy, not the caller's text. Later lookups still match because they ignore case.
  if (list->listFlags & SHTC_OPTLIST_UPPER_NAMES) hqStrUpper16(entry.name, nameLength);
  entry.nameLength = static_cast<int32_t>(nameLength);
  entry.valueLength = entry.value ? static_cast<int32_t>(valueLength) : 0;
  entry.flags = flags;
  entry.quoted = wantsQuotes(entry.value, valueLength, flags);
  entry.group = group;
  entry.groupLength = groupLength;
  list->entries[list->count++] = entry;
  list->lineLength += shareOf(entry);
  return HQ_OK;
}

}  // namespace

OptionList* shtcOptionListCreate(HatcherConfig* config, uint32_t listFlags, int32_t capacity) {
  HatcherState* state = config ? config->hatcher : nullptr;
  if (!state || !state->pool || !state->kernel) return nullptr;
  auto* list = poolNew<OptionList>(state->pool);
  if (!list) return nullptr;
  list->owner = state;
  list->listFlags = listFlags;
  list->capacity = capacity > 0 ? capacity : kDefaultCapacity;
  list->entries = static_cast<OptionEntry*>(
      state->pool->hqPoolAlloc(uint64_t(list->capacity) * sizeof(OptionEntry), HQ_POOL_ZERO));
  // Attempted even when the array allocation failed; the single check below covers both, and the
  // cleanup gives back whichever was obtained.
  list->stringExtension =
      static_cast<HqString*>(state->kernel->hqExtLoad(u"hqstring", 8, state->sink));
  if (list->entries && list->stringExtension) return list;
  if (list->stringExtension) list->stringExtension->release();
  poolRelease(state->pool, list->entries);
  state->pool->hqPoolFree(list);
  return nullptr;
}

Status shtcOptionListDestroy(OptionList* list) {
  // Fetched first, since the owner is reached through the list that is freed last.
  MemPool* pool = poolOf(list);
  for (int32_t i = 0; i < list->count; ++i) freeEntryTexts(pool, list->entries[i]);
  poolRelease(pool, list->entries);
  if (list->stringExtension) list->stringExtension->release();
  pool->hqPoolFree(list);
  return HQ_OK;
}

Status shtcOptionSet(OptionList* list, const char16_t* name, uint32_t nameLength,
                     const char16_t* group, uint64_t groupLength, uint32_t flags,
                     const char16_t* value, uint32_t valueLength) {
  groupLength = measured(group, groupLength);
  // Without merging, setting the same name twice leaves two entries.
  if (!(list->listFlags & SHTC_OPTLIST_NO_MERGE)) {
    OptionEntry* entry = findEntry(list, name, nameLength);
    if (entry) return replace(list, *entry, group, groupLength, flags, value, valueLength);
  }
  return append(list, name, nameLength, group, groupLength, flags, value, valueLength);
}

Status shtcOptionRemove(OptionList* list, const char16_t* name, uint32_t nameLength) {
  if (list->listFlags & SHTC_OPTLIST_NO_MERGE) return HQ_OK;
  OptionEntry* entry = findEntry(list, name, nameLength);
  if (!entry) return HQ_OK;
  // Must come before the move, after which this slot holds the following entry.
  list->lineLength -= shareOf(*entry);
  freeEntryTexts(poolOf(list), *entry);
  OptionEntry* end = list->entries + list->count;
  // Closes the gap while keeping the order: removing index 1 of 4 moves 4 - 1 - 1 = 2 entries
  // down.
  std::memmove(static_cast<void*>(entry), entry + 1, (end - entry - 1) * sizeof(OptionEntry));
  // The move leaves a second copy of the last entry's pointers in the vacated slot; zeroing it
  // keeps one owner for each text.
  list->entries[--list->count] = OptionEntry{};
  return HQ_OK;
}

Status shtcOptionClear(OptionList* list) {
  MemPool* pool = poolOf(list);
  for (int32_t i = 0; i < list->count; ++i) freeEntryTexts(pool, list->entries[i]);
  poolRelease(pool, list->entries);
  list->count = 0;
  list->lineLength = 0;
  // The new array has the capacity reached so far, so a list that grew to 20 slots keeps 20.
  list->entries = static_cast<OptionEntry*>(
      pool->hqPoolAlloc(uint64_t(list->capacity) * sizeof(OptionEntry), HQ_POOL_ZERO));
  if (list->entries) return HQ_OK;
  list->capacity = 0;  // the next set grows the list from nothing
  return HQ_E_NOMEM;
}

}  // namespace hq
