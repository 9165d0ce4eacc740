/*
 * Gives option values, nodes, groups and whole sets back to the pool they came from, children
 * before the block that points to them. Half-built nodes are accepted, which hqTypedOptionParse
 * relies on when it fails.
 */
#include "runtime/options/typed_option_set.h"

namespace hq {
namespace {

void freeBlock(MemPool* pool, const void* block) {
  if (block) pool->hqPoolFree(const_cast<void*>(block));
}

// A Raw value owns its text through the value field; every other kind through the text field.
void freeValue(MemPool* pool, TypedValue* value) {
  // The parse clears the text field of a Raw value, so the two frees never hit the same block.
  if (value->kind == HQ_TV_RAW) freeBlock(pool, value->value.raw.text);
  freeBlock(pool, value->text);
  pool->hqPoolFree(value);
}

}  // namespace

void hqTypedOptionFree(MemPool* pool, TypedOption* option) {
  if (!option) return;
  freeBlock(pool, option->name);
  // valueCount is already 1 while its value may still be null after a failed allocation.
  for (int32_t i = 0; option->values && i < option->valueCount; ++i)
    if (option->values[i]) freeValue(pool, option->values[i]);
  freeBlock(pool, option->values);
  pool->hqPoolFree(option);
}

void hqTypedOptionGroupFree(MemPool* pool, TypedOptionGroup* group) {
  if (!group) return;
  for (int32_t i = 0; group->entries && i < group->entryCount; ++i) hqTypedOptionFree(pool, group->entries[i]);
  freeBlock(pool, group->entries);
  freeBlock(pool, group->name);
  freeBlock(pool, group->extra);
  pool->hqPoolFree(group);
}

void hqTypedOptionSetFree(MemPool* pool, TypedOptionSet set) {
  if (!set) return;
  for (TypedOptionGroup** group = set; *group; ++group) hqTypedOptionGroupFree(pool, *group);
  pool->hqPoolFree(set);
}

}  // namespace hq
