/*
 * Registers statistics items by address in a map sorted by component, category and name, so the
 * items of one component or category form one unbroken run. Adding and removing check their input
 * and then work under mutex_ alone. Reading takes the category locks shared, then mutex_, gathers
 * the values, drops all locks and only then calls the reader. An owner's exclusive category lock
 * therefore holds off readers, but not additions or removals.
 */
#include "platform/rux/statistics_service.h"

#include <new>

namespace hq::rux {
namespace {

Status checkText(const char16_t* text, uint64_t length, uint64_t max) {
  if (!text || length == 0) return HQ_E_INVALID_ARG;
  return length > max ? HQ_E_RUX_ITEM_NAME_TOO_LONG : HQ_OK;
}

Status checkCategory(const char16_t* category, uint32_t length) {
  return checkText(category, length, HQ_ITEM_CATEGORY_MAX);
}

Status checkName(const char16_t* name, uint64_t length) { return checkText(name, length, HQ_ITEM_NAME_MAX); }

// An item the service can read: named, and a value of a kind it knows.
Status checkItem(const StatisticsItem& item) {
  if (Status status = checkName(item.name, item.nameLength); status != HQ_OK) return status;
  // Checked once, on adding: later reads go through the stored item without asking again.
  return knownItemKind(item.kind) && item.value ? HQ_OK : HQ_E_INVALID_ARG;
}

// The address serves only as a sortable key; the reference is neither counted nor read through it.
uintptr_t componentKey(CompRef* ref) { return reinterpret_cast<uintptr_t>(ref); }

}  // namespace

// Takes the locks in the order given, which readLocks makes key order, and keeps each mutex alive
// through its shared pointer until it is unlocked.
class StatisticsService::ReadHold {
 public:
  explicit ReadHold(std::vector<CategoryLock> locks) : locks_(std::move(locks)) {
    for (const CategoryLock& lock : locks_) lock->lock_shared();
  }
  ~ReadHold() {
    for (const CategoryLock& lock : locks_) lock->unlock_shared();
  }
  ReadHold(const ReadHold&) = delete;
  ReadHold& operator=(const ReadHold&) = delete;

 private:
  std::vector<CategoryLock> locks_;
};

// Hands the lock out unlocked, so that callers wait on it after mutex_ is free again. Waiting
// under mutex_ would stall the whole service behind one category's holder.
StatisticsService::CategoryLock StatisticsService::categoryLock(const CategoryKey& key, bool make) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = categoryLocks_.find(key);
  if (found != categoryLocks_.end()) return found->second;
  if (!make) return nullptr;
  return categoryLocks_.emplace(key, std::make_shared<std::shared_mutex>()).first->second;
}

std::vector<StatisticsService::CategoryLock> StatisticsService::readLocks(uintptr_t component,
                                                                          const std::u16string* category) {
  std::vector<CategoryLock> locks;
  std::lock_guard<std::mutex> guard(mutex_);
  // Sorted keys keep a component's locks together, so the walk ends at the first key outside. A
  // category never locked has no entry and costs a reader no wait.
  for (auto it = categoryLocks_.lower_bound(CategoryKey{component, category ? *category : u""});
       it != categoryLocks_.end() && it->first.first == component && (!category || it->first.second == *category);
       ++it)
    locks.push_back(it->second);
  return locks;
}

Status StatisticsService::lockCategory(CompRef* ref, CallCtx*, const char16_t* category, uint32_t categoryLength) {
  if (!ref) return HQ_E_INVALID_ARG;
  if (Status status = checkCategory(category, categoryLength); status != HQ_OK) return status;
  try {
    // Waits until the category's readers and any other holder are done. The mutex is not recursive
    // and belongs to the locking thread: that thread must call unlockCategory, and must not lock
    // the category again before.
    categoryLock(CategoryKey{componentKey(ref), std::u16string(category, categoryLength)}, true)->lock();
    return HQ_OK;
  } catch (const std::bad_alloc&) {
    return HQ_E_NOMEM;
  }
}

void StatisticsService::unlockCategory(CompRef* ref, CallCtx*, const char16_t* category, uint32_t categoryLength) {
  if (!ref || checkCategory(category, categoryLength) != HQ_OK) return;
  // With `make` false, a category that was never locked is left alone. For one that has a lock,
  // the calling thread must hold it.
  if (CategoryLock lock = categoryLock(CategoryKey{componentKey(ref), std::u16string(category, categoryLength)}, false))
    lock->unlock();
}

Status StatisticsService::addItem(CompRef* ref, CallCtx* ctx, const char16_t* category,
                                  uint32_t categoryLength, StatisticsItem* item) {
  return addItems(ref, ctx, category, categoryLength, 1, item);
}

Status StatisticsService::addItems(CompRef* ref, CallCtx*, const char16_t* category, uint32_t categoryLength,
                                   uint32_t count, StatisticsItem* first) {
  // A count of 0 may come with a null `first`; it succeeds and adds nothing.
  if (!ref || (count && !first)) return HQ_E_INVALID_ARG;
  if (Status status = checkCategory(category, categoryLength); status != HQ_OK) return status;
  // Every item is checked before the registry is touched, which leaves insertAll only duplicates
  // and lack of memory to handle.
  for (uint32_t i = 0; i < count; ++i)
    if (Status status = checkItem(first[i]); status != HQ_OK) return status;
  try {
    std::u16string categoryText(category, categoryLength);
    std::lock_guard<std::mutex> guard(mutex_);
    return insertAll(componentKey(ref), categoryText, count, first);
  } catch (const std::bad_alloc&) {
    return HQ_E_NOMEM;
  }
}

// Runs under the caller's mutex_. The room in `added` is reserved first, so noting an inserted
// item cannot throw and undo knows them all.
Status StatisticsService::insertAll(uintptr_t component, const std::u16string& category, uint32_t count,
                                    const StatisticsItem* first) {
  std::vector<Registry::iterator> added;
  added.reserve(count);
  auto undo = [&] {
    for (Registry::iterator it : added) items_.erase(it);
  };
  try {
    for (uint32_t i = 0; i < count; ++i) {
      std::u16string name(first[i].name, first[i].nameLength);
      // The name is copied into the key, but the item is kept by address and must outlive its
      // entry. Adding a, b, a to one category fails on the third: undo erases the first two and
      // the call answers HQ_E_RUX_ITEM_EXISTS.
      auto [it, inserted] = items_.try_emplace(Key{component, category, std::move(name)}, &first[i]);
      if (!inserted) {
        undo();
        return HQ_E_RUX_ITEM_EXISTS;
      }
      added.push_back(it);
    }
  } catch (const std::bad_alloc&) {
    undo();
    throw;
  }
  return HQ_OK;
}

Status StatisticsService::removeItem(CompRef* ref, CallCtx*, const char16_t* category, uint32_t categoryLength,
                                     const char16_t* name, uint64_t nameLength) {
  if (!ref) return HQ_E_INVALID_ARG;
  if (Status status = checkCategory(category, categoryLength); status != HQ_OK) return status;
  if (Status status = checkName(name, nameLength); status != HQ_OK) return status;
  try {
    Key key{componentKey(ref), std::u16string(category, categoryLength), std::u16string(name, nameLength)};
    // Waits out a read in progress, which holds the same mutex while it goes through the item.
    std::lock_guard<std::mutex> guard(mutex_);
    return items_.erase(key) ? HQ_OK : HQ_E_RUX_ITEM_NOT_FOUND;
  } catch (const std::bad_alloc&) {
    return HQ_E_NOMEM;
  }
}

// Stops at the first key `take` refuses, so the accepted keys must follow `begin` without a gap. A
// `begin` at the end of the registry gives an empty result.
template <class Take>
std::vector<ItemValue> StatisticsService::readRange(Registry::const_iterator begin, Take take) const {
  std::vector<ItemValue> values;
  for (auto it = begin; it != items_.end() && take(it->first); ++it)
    values.push_back(readItemValue(*it->second, std::get<1>(it->first), std::get<2>(it->first)));
  return values;
}

// Called with no lock held: the reader may call back into the service, which would deadlock on
// mutex_ otherwise.
void StatisticsService::deliver(const std::vector<ItemValue>& values, StatisticsReader* reader) {
  for (const ItemValue& value : values) reader->item(value.reading());
}

Status StatisticsService::listItems(CompRef* ref, CallCtx*, const char16_t* category, uint32_t categoryLength,
                                    StatisticsReader* reader) {
  if (!ref || !reader) return HQ_E_INVALID_ARG;
  if (category)
    if (Status status = checkCategory(category, categoryLength); status != HQ_OK) return status;
  uintptr_t component = componentKey(ref);
  std::vector<ItemValue> values;
  try {
    std::u16string categoryText = category ? std::u16string(category, categoryLength) : std::u16string();
    auto wanted = [&](const Key& key) {
      return std::get<0>(key) == component && (!category || std::get<1>(key) == categoryText);
    };
    // Category locks come before mutex_. A reader waiting for a category while holding mutex_
    // would block the holder's unlockCategory, which needs mutex_ to find the lock, and neither
    // would go on.
    ReadHold hold(readLocks(component, category ? &categoryText : nullptr));
    std::lock_guard<std::mutex> guard(mutex_);
    values = readRange(items_.lower_bound(Key{component, categoryText, u""}), wanted);
  } catch (const std::bad_alloc&) {
    return HQ_E_NOMEM;
  }
  // No matching items is still a success here; the reader is simply not called. readItem answers
  // HQ_E_RUX_ITEM_NOT_FOUND instead.
  deliver(values, reader);
  return HQ_OK;
}

Status StatisticsService::readItem(CompRef* ref, CallCtx*, const char16_t* category, uint32_t categoryLength,
                                   const char16_t* name, uint64_t nameLength, StatisticsReader* reader) {
  if (!ref || !reader) return HQ_E_INVALID_ARG;
  if (Status status = checkCategory(category, categoryLength); status != HQ_OK) return status;
  if (Status status = checkName(name, nameLength); status != HQ_OK) return status;
  std::vector<ItemValue> values;
  try {
    Key key{componentKey(ref), std::u16string(category, categoryLength), std::u16string(name, nameLength)};
    ReadHold hold(readLocks(std::get<0>(key), &std::get<1>(key)));
    std::lock_guard<std::mutex> guard(mutex_);
    // Keys are unique, so this yields one value or, when find misses, none.
    values = readRange(items_.find(key), [&](const Key& found) { return found == key; });
  } catch (const std::bad_alloc&) {
    return HQ_E_NOMEM;
  }
  if (values.empty()) return HQ_E_RUX_ITEM_NOT_FOUND;
  deliver(values, reader);
  return HQ_OK;
}

void StatisticsService::setItemGate(CompRef* ref, StatisticsItemGate* gate) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (gate)
    gates_[componentKey(ref)] = gate;
  else
    gates_.erase(componentKey(ref));
}

StatisticsItemGate* StatisticsService::itemGate(CompRef* ref) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto at = gates_.find(componentKey(ref));
  return at == gates_.end() ? nullptr : at->second;
}

// Takes mutex_ alone, so it does not wait for a category's holder. The category locks stay in
// their map for holders that have yet to unlock.
void StatisticsService::removeComponent(CompRef* ref) {
  uintptr_t component = componentKey(ref);
  std::lock_guard<std::mutex> guard(mutex_);
  gates_.erase(component);
  auto first = items_.lower_bound(Key{component, u"", u""});
  auto last = first;
  while (last != items_.end() && std::get<0>(last->first) == component) ++last;
  // The component leads the key, so its items of all categories go as one range.
  items_.erase(first, last);
}

}  // namespace hq::rux
