/*
 * Turns the planned groups into a null-terminated array of groups, options and values taken from
 * one pool. buildSet takes the array, and Builder fills it in two passes, first the bare groups
 * and then their contents, because a value may point to a group that comes later in the plan. A
 * failed allocation comes back through the helpers as null or false, and buildSet then frees what
 * was built.
 */
#include "platform/extensions/hqeomres/set_building.h"

#include <cstring>
#include <string>

namespace hq::eomres {
namespace {

template <typename T>
T* zeroed(MemPool* pool, uint64_t count = 1) {
  // The zero fill is relied on: entryCount and valueCount start at 0, and a pointer not yet set is
  // null.
  return static_cast<T*>(pool->hqPoolAlloc(count * sizeof(T), HQ_POOL_ZERO));
}

// Copies length units and adds a terminator that the length leaves out. An empty text still gives
// a block of one unit, so null means only that the pool failed.
char16_t* textCopy(MemPool* pool, const char16_t* text, uint64_t length) {
  auto* copy = static_cast<char16_t*>(pool->hqPoolAlloc((length + 1) * sizeof(char16_t), 0));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text, length * sizeof(char16_t));
  copy[length] = 0;
  return copy;
}

// Everything is hung on the set as soon as it is taken, so that a failure frees it with the set.
class Builder {
 public:
  Builder(MemPool* pool, TypedOptionGroup** set) : pool_(pool), set_(set) {}

  bool fill(const std::vector<PlannedGroup>& plan) {
    // All groups must exist before any value is filled: a value in group 0 that refers to group 3
    // copies the pointer set_[3].
    for (size_t i = 0; i < plan.size(); ++i)
      if (!(set_[i] = zeroed<TypedOptionGroup>(pool_))) return false;
    for (size_t i = 0; i < plan.size(); ++i)
      if (!fillGroup(plan[i], set_[i])) return false;
    return true;
  }

 private:
  bool fillGroup(const PlannedGroup& planned, TypedOptionGroup* group) {
    group->id = planned.kind;
    if (!(group->name = textCopy(pool_, planned.name.data(), planned.name.size()))) return false;
    group->nameLength = planned.name.size();
    if (planned.options.empty()) return true;
    if (!(group->entries = zeroed<TypedOption*>(pool_, planned.options.size()))) return false;
    for (const PlannedOption& option : planned.options) {
      TypedOption* made = zeroed<TypedOption>(pool_);
      if (!made) return false;
      // The pointer and the count are set before the option is filled, so a failure inside
      // fillOption leaves the option within reach of the free.
      group->entries[group->entryCount++] = made;
      if (!fillOption(option, made)) return false;
    }
    return true;
  }

  bool fillOption(const PlannedOption& planned, TypedOption* option) {
    option->id = planned.row->id;
    if (!(option->name = textCopy(pool_, planned.row->name, planned.row->nameLength))) return false;
    option->nameLength = planned.row->nameLength;
    if (!(option->values = zeroed<TypedValue*>(pool_, planned.values.size()))) return false;
    for (const PlannedValue& value : planned.values) {
      TypedValue* made = zeroed<TypedValue>(pool_);
      if (!made) return false;
      option->values[option->valueCount++] = made;
      *made = value.read;
      // Must follow the assignment of value.read, which overwrites the whole value, its text
      // pointer included.
      if (!(made->text = textCopy(pool_, value.text.data(), value.text.size()))) return false;
      made->textLength = value.text.size();
      // Index 0 is a real group, hence the test against -1's side of zero. The value only borrows
      // the group, which the set's own array holds.
      if (value.group >= 0) {
        made->value.raw.text = set_[value.group];
        made->value.raw.bytes = 0;
      }
    }
    return true;
  }

  MemPool* pool_;
  TypedOptionGroup** set_;
};

}  // namespace

Status buildSet(MemPool* pool, const std::vector<PlannedGroup>& groups, TypedOptionGroup*** out) {
  *out = nullptr;
  // One slot more than there are groups: three groups take four slots, and the last stays null as
  // the terminator. An empty plan gives an array holding just that null.
  TypedOptionGroup** set = zeroed<TypedOptionGroup*>(pool, groups.size() + 1);
  if (!set) return HQ_E_NOMEM;
  if (!Builder(pool, set).fill(groups)) {
    hqTypedOptionSetFree(pool, set);
    return HQ_E_NOMEM;
  }
  *out = set;
  return HQ_OK;
}

}  // namespace hq::eomres
