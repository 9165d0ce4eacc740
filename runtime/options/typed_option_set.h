// Option sets: what every configuration source hands the configuration build. A set is a
// null-terminated array of groups, one per directory entry, file record or metadata object; a
// group holds the entry's attributes as option nodes. Everything is owned by the set's holder.
#pragma once

#include <cstdint>

#include "hq/logger.h"
#include "hq/mem_pool.h"
#include "hq/status_sink.h"
#include "runtime/options/typed_option.h"

namespace hq {

struct TypedOptionGroup {
  char16_t* name;        // the entry's name, or null
  uint64_t nameLength;
  uint32_t id;           // the group kind
  int32_t entryCount;
  TypedOption** entries;
  void* extra;           // one further buffer a reader may hang on the group, or null
};

using TypedOptionSet = TypedOptionGroup**;

// Lists the set one line per group, option and value (HQ_MSG_OPTSET_VALUE). Values of options
// whose id is among the secret ids show as "********" whatever their kind. The log form writes at
// level, each line only when the logger's gate passes; the post form posts every line with
// severity 1.
void hqTypedOptionSetLog(TypedOptionGroup* const* set, uint32_t groupMsgId, uint32_t entryMsgId, uint32_t secretCount,
                         const uint32_t* secretIds, Logger* logger, uint32_t level);
void hqTypedOptionSetPost(TypedOptionGroup* const* set, uint32_t groupMsgId, uint32_t entryMsgId, uint32_t secretCount,
                          const uint32_t* secretIds, StatusSink* statusSink);

// Free into the pool; null pointers inside the arrays are skipped.
void hqTypedOptionFree(MemPool* pool, TypedOption* option);
void hqTypedOptionGroupFree(MemPool* pool, TypedOptionGroup* group);
void hqTypedOptionSetFree(MemPool* pool, TypedOptionSet set);

}  // namespace hq
