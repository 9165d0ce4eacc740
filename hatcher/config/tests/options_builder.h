// Builds the option groups a configuration source would hand over, owned by the builder.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "hatcher/config/option_reference.h"
#include "runtime/options/typed_option_set.h"

namespace hq::testing {

// Builds typed values, options and groups from the bottom up: values go into an option, options
// into a group. The records hold bare pointers to texts, arrays and each other, so everything is
// kept in deques, where appending does not move earlier elements. All pointers handed out stay
// valid until the builder is destroyed, and callers free none of them.
class OptionsBuilder {
 public:
  TypedValue* text(std::u16string value, uint32_t kind = HQ_TV_STRING) {
    // The pointer must come from the stored string: a short text lies inside the string object
    // itself, so moving that object would leave v.text dangling.
    const std::u16string& kept = texts_.emplace_back(std::move(value));
    TypedValue& v = values_.emplace_back();
    v.kind = kind;
    v.text = kept.c_str();
    v.textLength = kept.size();
    return &v;
  }
  // Carries the number twice, as text and as binary: 70000 gives "70000" and an i32 of 70000.
  TypedValue* number(int32_t n) {
    TypedValue* v = text(std::u16string(u"") + toText(n), HQ_TV_INTEGER);
    v->value.i32 = n;
    return v;
  }
  TypedValue* word(std::u16string value, uint32_t id) {
    TypedValue* v = text(std::move(value), HQ_TV_DICTIONARY);
    v->subId = id;
    return v;
  }
  TypedValue* boolean(bool on) {
    TypedValue* v = text(on ? u"true" : u"false", HQ_TV_BOOLEAN);
    v->value.boolean = on ? 1 : 0;
    return v;
  }
  TypedValue* reference(TypedOptionGroup* group, std::u16string id) {
    TypedValue* v = text(std::move(id));
    // With a null group the value stays a plain text id that refers to nothing.
    if (group) shtcSetReferencedGroup(v, group);
    return v;
  }
  TypedOption* option(uint32_t id, std::u16string name, std::vector<TypedValue*> values) {
    const std::u16string& kept = texts_.emplace_back(std::move(name));
    std::vector<TypedValue*>& array = valueArrays_.emplace_back(std::move(values));
    TypedOption& o = options_.emplace_back();
    o.name = const_cast<char16_t*>(kept.c_str());
    o.nameLength = kept.size();
    o.id = id;
    o.valueCount = int32_t(array.size());
    o.values = array.data();
    return &o;
  }
  TypedOptionGroup* group(std::u16string name, uint32_t kind, std::vector<TypedOption*> entries) {
    const std::u16string& kept = texts_.emplace_back(std::move(name));
    std::vector<TypedOption*>& array = optionArrays_.emplace_back(std::move(entries));
    TypedOptionGroup& g = groups_.emplace_back();
    g.name = const_cast<char16_t*>(kept.c_str());
    g.nameLength = kept.size();
    g.id = kind;
    g.entryCount = int32_t(array.size());
    g.entries = array.data();
    return &g;
  }

 private:
  static std::u16string toText(int32_t n) {
    std::string digits = std::to_string(n);
    // Digits and the minus sign are ASCII, so widening each char gives correct UTF-16.
    return std::u16string(digits.begin(), digits.end());
  }
  std::deque<std::u16string> texts_;
  std::deque<TypedValue> values_;
  std::deque<TypedOption> options_;
  std::deque<TypedOptionGroup> groups_;
  std::deque<std::vector<TypedValue*>> valueArrays_;
  std::deque<std::vector<TypedOption*>> optionArrays_;
};

}  // namespace hq::testing
