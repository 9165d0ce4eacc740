// How a configuration source hangs the group a reference value names (a connection of a
// TCPIPConnectionRefID, the logical server of a LogicalServerRefID) on the value: the value's text
// is the referenced id, and its raw field holds the group with a byte count of 0.
#pragma once

#include "runtime/options/typed_option_set.h"

namespace hq {

inline void shtcSetReferencedGroup(TypedValue* value, TypedOptionGroup* group) {
  value->value.raw.text = group;
  value->value.raw.bytes = 0;
}

// The group the value refers to, or null when the source did not include it.
inline TypedOptionGroup* shtcReferencedGroup(const TypedValue* value) {
  if (!value || value->kind == HQ_TV_RAW || value->value.raw.bytes != 0) return nullptr;
  return static_cast<TypedOptionGroup*>(const_cast<void*>(value->value.raw.text));
}

}  // namespace hq
