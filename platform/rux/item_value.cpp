/*
 * Takes a snapshot of a registered statistics item and presents it as a plain reading. The labels
 * and flags are copied first, then the value cell is loaded atomically at the width its kind calls
 * for. The snapshot owns its texts, and a reading made from it borrows them.
 */
#include "platform/rux/item_value.h"

#include <bit>

namespace hq::rux {
namespace {

template <class T>
T loadCell(const void* cell) {
  return __atomic_load_n(static_cast<const T*>(cell), __ATOMIC_RELAXED);
}

// The flag decides the cell's width: 8 bytes for a counter cell, otherwise 4 bytes, sign-extended.
int64_t readCount(const StatisticsItem& item, const void* cell) {
  if (item.flagA & HQ_ITEM_FLAG_COUNTER_CELL) return loadCell<int64_t>(cell);
  return loadCell<int32_t>(cell);
}

// The cell holds a text pointer; the text's units were written before the pointer was stored.
void readText(const void* cell, ItemValue* out) {
  const char16_t* text = __atomic_load_n(static_cast<const char16_t* const*>(cell), __ATOMIC_ACQUIRE);
  if (!text) return;
  uint64_t length = 0;
  while (length < kItemTextMax && text[length] != u'\0') ++length;
  out->hasText = true;
  out->text.assign(text, length);
}

}  // namespace

bool knownItemKind(uint32_t kind) {
  return kind == HQ_ITEM_BOOLEAN || kind == HQ_ITEM_TIME || kind == HQ_ITEM_SECONDS || kind == HQ_ITEM_SHORT ||
         kind == HQ_ITEM_COUNT || kind == HQ_ITEM_TEXT;
}

ItemValue readItemValue(const StatisticsItem& item, const std::u16string& category,
                        const std::u16string& name) {
  ItemValue out;
  out.category = category;
  out.name = name;
  out.descriptionId = item.descriptionId;
  out.flagA = item.flagA;
  out.flagB = item.flagB;
  out.kind = item.kind;
  // The owner may point the item at another cell while it stays registered.
  const void* cell = __atomic_load_n(&item.value, __ATOMIC_ACQUIRE);
  // Without a cell the labels and kind still go out, with the value fields at their defaults.
  if (!cell) return out;
  switch (item.kind) {
    case HQ_ITEM_BOOLEAN: out.boolean = loadCell<uint8_t>(cell) != 0; break;
    case HQ_ITEM_TIME:
    // Loaded as 64 bits and reinterpreted, because the atomic load built-in does not take a
    // double.
    case HQ_ITEM_SECONDS: out.time = std::bit_cast<double>(loadCell<uint64_t>(cell)); break;
    case HQ_ITEM_SHORT: out.count = loadCell<uint16_t>(cell); break;
    case HQ_ITEM_COUNT: out.count = readCount(item, cell); break;
    case HQ_ITEM_TEXT: readText(cell, &out); break;
    default: break;
  }
  return out;
}

// The pointers are valid while this value lives unchanged.
StatisticsReading ItemValue::reading() const {
  StatisticsReading r{};
  r.category = category.data();
  r.categoryLength = static_cast<uint32_t>(category.size());
  r.name = name.data();
  r.nameLength = name.size();
  r.descriptionId = descriptionId;
  r.flagA = flagA;
  r.flagB = flagB;
  r.kind = kind;
  r.boolean = boolean;
  r.time = time;
  r.count = count;
  // Null tells an item without a text from one whose text is empty.
  r.text = hasText ? text.data() : nullptr;
  r.textLength = text.size();
  return r;
}

}  // namespace hq::rux
