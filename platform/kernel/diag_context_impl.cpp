/*
 * Keeps a per-thread list of named diagnostic values in which the newest item of a name hides
 * older ones. Push always appends, while set changes the newest item in place; pop, set and get
 * all find it by the same backward search.
 */
#include "platform/kernel/diag_context_impl.h"

#include <string_view>

#include "hq/text.h"

namespace hq {

// Each thread gets its own list, so the methods need no lock.
DiagContextImpl& DiagContextImpl::ofThisThread() {
  thread_local DiagContextImpl context;
  return context;
}

// The pointer returned goes into items_ and lasts only until the next insertion or removal.
DiagContextImpl::Item* DiagContextImpl::findLast(const char16_t* key, uint32_t keyLength) {
  std::u16string_view wanted(key, keyLength);
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (it->key == wanted) return &*it;
  return nullptr;
}

uint8_t DiagContextImpl::hqDiagPush(uint32_t, uint32_t, const char16_t* key, uint32_t keyLength,
                                    const char16_t* value) {
  if (!key || !keyLength) return 0;
  // Only the pointer is kept, so the caller's text must outlive the item. After pushing A then B
  // under one key, a pop hands back B and A shows again.
  items_.push_back(Item{std::u16string(key, keyLength), value, false, {}});
  return 1;
}

Status DiagContextImpl::hqDiagPop(const char16_t* key, uint32_t keyLength,
                                  const char16_t** oldValue) {
  if (!key) return HQ_E_INVALID_ARG;
  Item* item = findLast(key, keyLength);
  if (!item) return HQ_E_VALUE_NOT_FOUND;
  // A value set by name dies with its item: only a pushed value is handed back.
  if (oldValue) *oldValue = item->isSet ? nullptr : item->pushed;
  items_.erase(items_.begin() + (item - items_.data()));
  return HQ_OK;
}

// Replaces the latest value under the name, or adds one; a null value removes it.
Status DiagContextImpl::hqDiagSet(const char16_t* name, uint32_t length, const char16_t* value,
                                  uint32_t) {
  if (!name) return HQ_E_INVALID_ARG;
  Item* item = findLast(name, length);
  if (!value) {
    // Only the newest item goes; an older one of that name becomes visible again.
    if (item) items_.erase(items_.begin() + (item - items_.data()));
    return HQ_OK;
  }
  if (!item) {
    items_.push_back(Item{std::u16string(name, length), nullptr, true, {}});
    item = &items_.back();
  }
  item->isSet = true;
  item->text.assign(value, textLength(value));
  return HQ_OK;
}

const char16_t* DiagContextImpl::hqDiagGet(const char16_t* key, uint32_t keyLength) {
  if (!key) return nullptr;
  Item* item = findLast(key, keyLength);
  return item ? item->value() : nullptr;
}

}  // namespace hq
