/*
 * Turns what a directory sent into option groups and packs those groups into result arrays, with
 * memory taken from the caller's pool. makeEntryGroup allocates a zeroed group and fills it from
 * the outside in: group, options, values. On a failure it frees the half-built tree from the root,
 * so pointers and counts must be valid after each step. makeEntryArray then takes ownership of
 * finished groups, and releaseEntryArray gives back what is left of them.
 */
#include "platform/extensions/hqeldap/entry_groups.h"

#include <cstring>
#include <string>

#include "platform/extensions/hqfileio/utf8_text.h"

namespace hq::eldap {
namespace {

// A NUL-terminated pool copy of text.
char16_t* poolText(MemPool* pool, std::u16string_view text) {
  auto* copy = static_cast<char16_t*>(pool->hqPoolAlloc((text.size() + 1) * sizeof(char16_t), 0));
  if (!copy) return nullptr;
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
  copy[text.size()] = 0;
  return copy;
}

// Zeroing matters: a failure can leave later fields untouched, and the free of the group must then
// find null pointers and zero counts there.
template <typename T>
T* poolZeroed(MemPool* pool, uint64_t count = 1) {
  return static_cast<T*>(pool->hqPoolAlloc(count * sizeof(T), HQ_POOL_ZERO));
}

// Cleans up after itself: out is written only once the value has its text, so a failed call leaves
// nothing for the option to free.
Status makeValue(MemPool* pool, std::string_view bytes, TypedValue** out) {
  std::u16string text;
  if (!fileio::appendUtf16FromUtf8(bytes, text)) return HQ_E_LDAP_TEXT;
  auto* value = poolZeroed<TypedValue>(pool);
  char16_t* copy = value ? poolText(pool, text) : nullptr;
  if (!copy) {
    if (value) pool->hqPoolFree(value);
    return HQ_E_NOMEM;
  }
  value->text = copy;
  value->textLength = text.size();
  *out = value;
  return HQ_OK;
}

// The option is the caller's to free, also after a failure.
Status fillOption(MemPool* pool, const RawAttribute& attribute, TypedOption* option) {
  std::u16string name;
  if (!fileio::appendUtf16FromUtf8(attribute.name, name)) return HQ_E_LDAP_TEXT;
  option->name = poolText(pool, name);
  if (!option->name) return HQ_E_NOMEM;
  option->nameLength = name.size();
  if (attribute.values.empty()) return HQ_OK;
  option->values = poolZeroed<TypedValue*>(pool, attribute.values.size());
  if (!option->values) return HQ_E_NOMEM;
  for (std::string_view bytes : attribute.values) {
    if (Status status = makeValue(pool, bytes, &option->values[option->valueCount])) return status;
    // Counted after makeValue succeeds, so valueCount covers finished values only; a failure on
    // the second of three leaves it at 1.
    ++option->valueCount;
  }
  return HQ_OK;
}

// The group is the caller's to free, also after a failure.
Status fillGroup(MemPool* pool, std::u16string_view name, const std::vector<RawAttribute>& attributes,
                 TypedOptionGroup* group) {
  group->name = poolText(pool, name);
  if (!group->name) return HQ_E_NOMEM;
  group->nameLength = name.size();
  if (attributes.empty()) return HQ_OK;
  group->entries = poolZeroed<TypedOption*>(pool, attributes.size());
  if (!group->entries) return HQ_E_NOMEM;
  for (const RawAttribute& attribute : attributes) {
    auto* option = poolZeroed<TypedOption>(pool);
    if (!option) return HQ_E_NOMEM;
    // Linked and counted before it is filled, the reverse of the values above: fillOption leaves a
    // partial option behind, and only the group's free can reach it.
    group->entries[group->entryCount++] = option;
    if (Status status = fillOption(pool, attribute, option)) return status;
  }
  return HQ_OK;
}

// The array's block: its length ahead of the entries, so that a release finds the entries still
// there after the caller has taken some out.
struct ArrayHead {
  uint64_t count;
};

TypedOptionGroup** entriesOf(ArrayHead* head) {
  return reinterpret_cast<TypedOptionGroup**>(head + 1);
}

}  // namespace

Status makeEntryGroup(MemPool* pool, std::u16string_view name,
                      const std::vector<RawAttribute>& attributes, TypedOptionGroup** out) {
  *out = nullptr;
  auto* group = poolZeroed<TypedOptionGroup>(pool);
  if (!group) return HQ_E_NOMEM;
  if (Status status = fillGroup(pool, name, attributes, group)) {
    hqTypedOptionGroupFree(pool, group);
    return status;
  }
  *out = group;
  return HQ_OK;
}

TypedOptionGroup** makeEntryArray(MemPool* pool, const std::vector<TypedOptionGroup*>& groups) {
  // One slot more than there are groups; the zeroed allocation makes it the null terminator. With
  // 8-byte pointers, three groups take 8 + 4 * 8 = 40 bytes.
  const uint64_t bytes = sizeof(ArrayHead) + (groups.size() + 1) * sizeof(TypedOptionGroup*);
  auto* head = static_cast<ArrayHead*>(pool->hqPoolAlloc(bytes, HQ_POOL_ZERO));
  if (!head) {
    // The groups belong to this call from the start, so the caller must not free them after a null
    // return.
    for (TypedOptionGroup* group : groups) hqTypedOptionGroupFree(pool, group);
    return nullptr;
  }
  head->count = groups.size();
  TypedOptionGroup** entries = entriesOf(head);
  for (size_t i = 0; i < groups.size(); ++i) entries[i] = groups[i];
  return entries;
}

void releaseEntryArray(MemPool* pool, TypedOptionGroup** array) {
  if (!array) return;
  // Steps back over the head, so array must be the very pointer makeEntryArray returned, not one
  // advanced while walking the entries.
  ArrayHead* head = reinterpret_cast<ArrayHead*>(array) - 1;
  // Goes by the stored count, not up to the first null: a slot emptied by the caller may have live
  // groups after it.
  for (uint64_t i = 0; i < head->count; ++i) hqTypedOptionGroupFree(pool, array[i]);
  pool->hqPoolFree(head);
}

}  // namespace hq::eldap
