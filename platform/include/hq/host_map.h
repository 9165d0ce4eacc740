// HostMap: a named table of entries with hold counts. An entry found or inserted with a hold stays
// valid until it is unheld, even when it is removed meanwhile.
// Keys are byte strings compared exactly, and key lengths count bytes: a 16-byte UUID, the 8 bytes
// of a pointer, or text at 2 bytes per unit.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

struct MapAttrs {
  uint32_t a = 0, b = 0, c = 0;
  uint32_t flags = 0;
};

// Flags of find and insert that return the entry held.
inline constexpr uint32_t HQ_MAP_HOLD = 0x2000000u;
inline constexpr uint32_t HQ_MAP_HOLD_EX = 0x4000000u;
// Flag of find by value: the value is an entry number (a uintptr_t), not the entry's value.
inline constexpr uint32_t HQ_MAP_BY_NUMBER = 0x1000000u;
// Flag of the finds: nothing is found while another caller holds the entry.
inline constexpr uint32_t HQ_MAP_IF_UNHELD = 0x400000u;
// Flag of remove: the caller's own hold on the node ends with the removal (also when someone
// else removed the entry first: the remove then fails, but the hold still ends).
inline constexpr uint32_t HQ_MAP_REMOVE_UNHOLD = 0x800000u;
// Flag of remove: take the value out instead of destroying it. The remove returns once no other
// caller holds the entry any more, so the value is then the caller's alone.
inline constexpr uint32_t HQ_MAP_TAKE_OUT = 0x8000000u;

struct MapNode {
  uint32_t number;         // identifies the entry for its life in the map
  uint32_t kind;
  void* value;
  const char16_t* key;     // the map's own copy
  uint32_t keyLength;      // in bytes
};

class HostMap {
 public:
  using EntryDestroy = void (*)(void* context, MapNode* node);

  virtual ~HostMap() = default;
  virtual void release() = 0;                                                          // slot 2
  virtual MapNode* hqMapFindValue(uint32_t flags, uint32_t kind, const void* value) = 0;  // slot 4
  virtual MapNode* hqMapFind(uint32_t flags, const char16_t* key, uint32_t keyLength) = 0;  // slot 5
  // Null with HQ_E_MAP_KEY_EXISTS in *status when the key is taken.
  virtual MapNode* hqMapInsert(uint32_t flags, uint32_t kind, void* value, void* reserved,
                               const char16_t* key, uint32_t keyLength, Status* status) = 0;  // slot 6
  virtual Status hqMapSetAttr(uint32_t attr, uint32_t value) = 0;                       // slot 7
  // The first entry, or with a node the entry after it; null at the end.
  virtual MapNode* hqMapFirst(MapNode* after) = 0;                                     // slot 8
  virtual Status hqMapRemove(uint32_t flags, MapNode* node) = 0;                        // slot 10
  // Removes the entry and hands its value to the caller instead of the entry-destroy routine.
  virtual void* hqMapTakeOut(MapNode* node) = 0;                                        // slot 12
  virtual void hqMapUnhold(MapNode* node) = 0;                                          // slot 18
  virtual void hqMapClear() = 0;
  // Called for every entry that leaves the map while it still holds its value.
  virtual void hqMapSetEntryDestroy(EntryDestroy routine, void* context) = 0;
  virtual uint32_t count() const = 0;
  // The first entry, or the entry after `after` (which the caller holds), handed out held when
  // the flags ask (HQ_MAP_HOLD); null at the end. Holding the next entry before letting go of
  // the current one walks the map without ever meeting a freed entry.
  virtual MapNode* hqMapNext(uint32_t flags, MapNode* after) = 0;
};

}  // namespace hq
