// Directory entries as option groups: what a search hands its caller. Kept apart from libldap so
// that the conversion of what a directory sends can be tested and fuzzed on its own.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "hq/mem_pool.h"
#include "hq/status.h"
#include "runtime/options/typed_option_set.h"

namespace hq::eldap {

// One attribute of an entry as the directory sent it: UTF-8 name and values.
struct RawAttribute {
  std::string_view name;
  std::vector<std::string_view> values;
};

// Builds the group of one entry from pool: named name, one option per attribute (id 0, the name
// as sent) and per value a TypedValue of kind 0 whose NUL-terminated text it owns.
// HQ_E_LDAP_TEXT when a name or value is not UTF-8; HQ_E_NOMEM. Nothing is left allocated then.
Status makeEntryGroup(MemPool* pool, std::u16string_view name,
                      const std::vector<RawAttribute>& attributes, TypedOptionGroup** out);

// A null-terminated result array holding groups (which it then owns), from pool; null when
// memory ran out, and the groups are freed.
TypedOptionGroup** makeEntryArray(MemPool* pool, const std::vector<TypedOptionGroup*>& groups);

// Frees the array and every group still in it (a group taken out is null in its slot).
void releaseEntryArray(MemPool* pool, TypedOptionGroup** array);

}  // namespace hq::eldap
