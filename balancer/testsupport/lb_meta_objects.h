// Metadata objects for unit tests, shaped as the metadata result reader hands them over: groups
// named by the object's id, of a kind, with entries by keyword id whose values carry a text, an
// integer, a dictionary word or the group they reference. Everything lives as long as the
// LbMetaObjects that made it.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/options/typed_option_set.h"

namespace hq::testing {

class LbMetaObjects;

// One object being described; every adder appends one entry and returns the object for chaining.
class LbMetaObject {
 public:
  LbMetaObject& text(uint32_t id, std::u16string_view value);
  LbMetaObject& texts(uint32_t id, std::initializer_list<std::u16string_view> values);
  LbMetaObject& integer(uint32_t id, int32_t value);
  LbMetaObject& word(uint32_t id, uint32_t subId, std::u16string_view text = {});
  // A reference entry with one value per object (null: the value names `missingId` and carries
  // no group, as in an answer that did not include the object).
  LbMetaObject& refs(uint32_t id, std::initializer_list<const LbMetaObject*> objects,
                     std::u16string_view missingId = u"MISSING.ID");
  LbMetaObject& refs(uint32_t id, const std::vector<const LbMetaObject*>& objects,
                     std::u16string_view missingId = u"MISSING.ID");
  // An entry with no values.
  LbMetaObject& empty(uint32_t id);

  TypedOptionGroup* group() const { return group_; }
  operator TypedOptionGroup*() const { return group_; }

 private:
  friend class LbMetaObjects;
  LbMetaObject(LbMetaObjects& owner, TypedOptionGroup* group) : owner_(&owner), group_(group) {}
  TypedValue* addValue(uint32_t id, uint32_t kind);

  LbMetaObjects* owner_;
  TypedOptionGroup* group_;
};

class LbMetaObjects {
 public:
  LbMetaObjects() = default;
  LbMetaObjects(const LbMetaObjects&) = delete;
  LbMetaObjects& operator=(const LbMetaObjects&) = delete;

  // A new object of the kind (11 Hatcher, 18 server, 35 logical server, 41 TCPIPConnection).
  LbMetaObject& object(uint32_t kind, std::u16string_view id);
  // The null-terminated set of every object made, in order (the result set of a load).
  TypedOptionGroup** set();

 private:
  friend class LbMetaObject;
  const char16_t* keep(std::u16string_view text);

  std::deque<std::u16string> texts_;
  std::deque<TypedOptionGroup> groups_;
  std::deque<TypedOption> options_;
  std::deque<TypedValue> values_;
  std::deque<std::vector<TypedOption*>> optionArrays_;
  std::deque<std::vector<TypedValue*>> valueArrays_;
  std::deque<LbMetaObject> objects_;
  std::vector<TypedOptionGroup*> set_{nullptr};  // kept null-terminated
};

}  // namespace hq::testing
