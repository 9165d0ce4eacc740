// The runtime's statistics service: items registered per component and category by address, read
// through their value pointers whenever a reader asks. One lock guards the registry, and every
// read of an item happens under it, so once removeItem answers the service no longer touches the
// item and its owner may free it. A category an owner locked is read only between its holds: a
// reader takes the category locks of what it reads (shared, in key order) before the registry's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "hq/rux_statistics.h"
#include "platform/rux/item_value.h"

namespace hq::rux {

class StatisticsService final : public RuxStatistics {
 public:
  // All of the items are taken, or none: a refused one leaves the registry as it was.
  Status addItem(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t categoryLength,
                 StatisticsItem* item) override;
  Status addItems(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t categoryLength,
                  uint32_t count, StatisticsItem* first) override;
  Status lockCategory(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t categoryLength) override;
  void unlockCategory(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t categoryLength) override;
  Status removeItem(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t categoryLength,
                    const char16_t* name, uint64_t nameLength) override;
  Status listItems(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t categoryLength,
                   StatisticsReader* reader) override;
  Status readItem(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t categoryLength,
                  const char16_t* name, uint64_t nameLength, StatisticsReader* reader) override;

  void setItemGate(CompRef* ref, StatisticsItemGate* gate) override;
  // The component's gate, or null.
  StatisticsItemGate* itemGate(CompRef* ref);

  // Forgets the component's items and gate: its reference is ending, and the items go with it.
  void removeComponent(CompRef* ref);

 private:
  using Key = std::tuple<uintptr_t, std::u16string, std::u16string>;  // component, category, name
  using Registry = std::map<Key, const StatisticsItem*>;
  using CategoryKey = std::pair<uintptr_t, std::u16string>;
  using CategoryLock = std::shared_ptr<std::shared_mutex>;
  // Holds a reader's category locks shared while it lives.
  class ReadHold;

  // The category's lock, made at its first hold when `make` (null otherwise). Kept for the
  // service's life: a holder unlocks after its component ended as well.
  CategoryLock categoryLock(const CategoryKey& key, bool make);
  // The locks of the component's categories (of one, when `category` is given), in key order.
  std::vector<CategoryLock> readLocks(uintptr_t component, const std::u16string* category);

  Status insertAll(uintptr_t component, const std::u16string& category, uint32_t count,
                   const StatisticsItem* first);
  // Reads the items of [begin, end) that `take` accepts; the lock is held.
  template <class Take>
  std::vector<ItemValue> readRange(Registry::const_iterator begin, Take take) const;
  static void deliver(const std::vector<ItemValue>& values, StatisticsReader* reader);

  std::mutex mutex_;
  Registry items_;
  std::map<CategoryKey, CategoryLock> categoryLocks_;
  std::map<uintptr_t, StatisticsItemGate*> gates_;
};

}  // namespace hq::rux
