/*
 * Builds option groups as a web of raw pointers into storage that LbMetaObjects owns. Groups,
 * options, values and texts sit in deques, whose elements keep their address as more are appended,
 * while the pointer arrays are vectors and have to be read again after they grow. object() opens a
 * group and lists it in the set; the adders then append an entry through addValue() and fill in
 * its values. A referenced object must be made before the refs() call that names it.
 */
#include "balancer/testsupport/lb_meta_objects.h"

#include "hatcher/config/option_reference.h"

namespace hq::testing {

// Copies the text, so callers may pass temporaries; the returned pointer is null-terminated and
// stays good as more texts are added.
const char16_t* LbMetaObjects::keep(std::u16string_view text) { return texts_.emplace_back(text).c_str(); }

LbMetaObject& LbMetaObjects::object(uint32_t kind, std::u16string_view id) {
  TypedOptionGroup& group = groups_.emplace_back();
  group = TypedOptionGroup{};
  group.name = const_cast<char16_t*>(keep(id));
  group.nameLength = id.size();
  group.id = kind;
  // Grows in step with `groups_`: the array at index i holds the entries of group i, which
  // addValue() relies on.
  optionArrays_.emplace_back();
  // Inserting before the last element keeps the closing null in place.
  set_.insert(set_.end() - 1, &group);
  return objects_.emplace_back(LbMetaObject(*this, &group));
}

// The pointer is good only until the next object() call, which may move the array.
TypedOptionGroup** LbMetaObjects::set() { return set_.data(); }

// Appends an entry with one zeroed value of the kind and returns that value. Kind 0 appends the
// entry with no values and returns null; the caller then attaches its own array.
TypedValue* LbMetaObject::addValue(uint32_t id, uint32_t kind) {
  std::vector<TypedOption*>* entries = nullptr;
  for (size_t i = 0; i < owner_->groups_.size(); ++i)
    if (&owner_->groups_[i] == group_) entries = &owner_->optionArrays_[i];
  TypedOption& option = owner_->options_.emplace_back();
  option = TypedOption{};
  option.id = id;
  entries->push_back(&option);
  // The push may have moved the array, so the group's pointer is refreshed with every entry.
  group_->entries = entries->data();
  group_->entryCount = static_cast<int32_t>(entries->size());
  if (kind == 0) return nullptr;
  std::vector<TypedValue*>& values = owner_->valueArrays_.emplace_back();
  TypedValue& value = owner_->values_.emplace_back();
  value = TypedValue{};
  value.kind = kind;
  values.push_back(&value);
  option.values = values.data();
  option.valueCount = 1;
  return &value;
}

LbMetaObject& LbMetaObject::text(uint32_t id, std::u16string_view text) {
  TypedValue* value = addValue(id, HQ_TV_STRING);
  value->text = owner_->keep(text);
  value->textLength = text.size();
  return *this;
}

LbMetaObject& LbMetaObject::texts(uint32_t id, std::initializer_list<std::u16string_view> texts) {
  addValue(id, 0);
  // addValue() has just appended the entry, so it is the last one.
  TypedOption* option = group_->entries[group_->entryCount - 1];
  std::vector<TypedValue*>& values = owner_->valueArrays_.emplace_back();
  for (std::u16string_view text : texts) {
    TypedValue& value = owner_->values_.emplace_back();
    value = TypedValue{};
    value.kind = HQ_TV_STRING;
    value.text = owner_->keep(text);
    value.textLength = text.size();
    values.push_back(&value);
  }
  // Taken after the loop, because each push may move the array. An empty list leaves a count of 0.
  option->values = values.data();
  option->valueCount = static_cast<int32_t>(values.size());
  return *this;
}

// Carries the number in both forms: -5 gives the integer -5 and the text "-5".
LbMetaObject& LbMetaObject::integer(uint32_t id, int32_t number) {
  TypedValue* value = addValue(id, HQ_TV_LONG);
  value->value.i32 = number;
  std::u16string digits;
  for (char c : std::to_string(number)) digits += static_cast<char16_t>(c);
  value->text = owner_->keep(digits);
  value->textLength = digits.size();
  return *this;
}

LbMetaObject& LbMetaObject::word(uint32_t id, uint32_t subId, std::u16string_view text) {
  TypedValue* value = addValue(id, HQ_TV_DICTIONARY);
  value->subId = subId;
  value->value.i32 = static_cast<int32_t>(subId);
  value->text = owner_->keep(text);
  value->textLength = text.size();
  return *this;
}

LbMetaObject& LbMetaObject::refs(uint32_t id, std::initializer_list<const LbMetaObject*> objects,
                                 std::u16string_view missingId) {
  return refs(id, std::vector<const LbMetaObject*>(objects), missingId);
}

LbMetaObject& LbMetaObject::refs(uint32_t id, const std::vector<const LbMetaObject*>& objects,
                                 std::u16string_view missingId) {
  addValue(id, 0);
  TypedOption* option = group_->entries[group_->entryCount - 1];
  std::vector<TypedValue*>& values = owner_->valueArrays_.emplace_back();
  for (const LbMetaObject* object : objects) {
    TypedValue& value = owner_->values_.emplace_back();
    value = TypedValue{};
    value.kind = HQ_TV_STRING;
    if (object) {
      // Shares the referenced group's own name instead of copying it, so the text and the group
      // cannot disagree.
      value.text = object->group_->name;
      value.textLength = object->group_->nameLength;
      shtcSetReferencedGroup(&value, object->group_);
    } else {
      value.text = owner_->keep(missingId);
      value.textLength = missingId.size();
    }
    values.push_back(&value);
  }
  option->values = values.data();
  option->valueCount = static_cast<int32_t>(values.size());
  return *this;
}

LbMetaObject& LbMetaObject::empty(uint32_t id) {
  addValue(id, 0);
  return *this;
}

}  // namespace hq::testing
