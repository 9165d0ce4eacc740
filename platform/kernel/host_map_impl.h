// A self-locking map of byte-string keys. Entries leave the index at once on removal, but a held
// entry (and its value) stays alive until its last hold is dropped; only then does the
// entry-destroy routine run.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hq/host_map.h"

namespace hq {

class MapImpl final : public HostMap {
 public:
  explicit MapImpl(const char* name) : name_(name ? name : "") {}
  ~MapImpl() override;

  void release() override { delete this; }
  MapNode* hqMapFindValue(uint32_t flags, uint32_t kind, const void* value) override;
  MapNode* hqMapFind(uint32_t flags, const char16_t* key, uint32_t keyLength) override;
  MapNode* hqMapInsert(uint32_t flags, uint32_t kind, void* value, void* reserved,
                       const char16_t* key, uint32_t keyLength, Status* status) override;
  Status hqMapSetAttr(uint32_t attr, uint32_t value) override;
  MapNode* hqMapFirst(MapNode* after) override;
  Status hqMapRemove(uint32_t flags, MapNode* node) override;
  void* hqMapTakeOut(MapNode* node) override;
  void hqMapUnhold(MapNode* node) override;
  void hqMapClear() override;
  void hqMapSetEntryDestroy(EntryDestroy routine, void* context) override;
  uint32_t count() const override;
  MapNode* hqMapNext(uint32_t flags, MapNode* after) override;

 private:
  struct Entry {
    MapNode node;  // first, so a node handed out leads back to its entry
    std::string keyBytes;
    uint32_t holds = 0;
    bool inIndex = true;
  };
  static Entry* entryOf(MapNode* node) { return reinterpret_cast<Entry*>(node); }

  // Null when the flags ask for an entry nobody holds and someone does.
  MapNode* handOut(Entry* entry, uint32_t flags);
  // Drops one hold; returns the entry when it is to be finished now. Under mutex_.
  Entry* dropHold(Entry* entry);
  void leaveIndex(Entry* entry);
  // Takes the entry out of the index; returns it when nothing holds it any more.
  Entry* unlink(Entry* entry);
  void finish(const std::vector<Entry*>& entries);

  mutable std::mutex mutex_;
  std::map<std::string, Entry*> index_;
  std::unordered_map<uint32_t, Entry*> byNumber_;
  std::condition_variable unheld_;  // a hold of an entry waited for by a take-out ended
  std::unordered_set<Entry*> heldAfterRemoval_;
  uint32_t nextNumber_ = 1;
  uint32_t attrs_[8] = {};
  EntryDestroy destroy_ = nullptr;
  void* destroyContext_ = nullptr;
  std::string name_;
};

}  // namespace hq
