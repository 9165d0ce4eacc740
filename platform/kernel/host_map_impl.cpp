/*
 * Keeps entries reachable by key and by number and counts the holds callers take on them. Lookups
 * by key or value and inserts pass through handOut, which applies the hold flags; removals go
 * through leaveIndex, and dropHold decides whether a removed entry has lost its last hold. The two
 * indexes, the hold counts and the set of held removed entries change only under mutex_. Removing
 * methods pick out what is to be freed while locked and pass it to finish after unlocking, because
 * finish locks the same non-recursive mutex.
 */
#include "platform/kernel/host_map_impl.h"

#include <iterator>

namespace hq {
namespace {

// keyLength counts bytes, not char16_t units, and zero bytes inside the key are kept; a null key
// becomes the empty key.
std::string keyOf(const char16_t* key, uint32_t keyLength) {
  return key ? std::string(reinterpret_cast<const char*>(key), keyLength) : std::string();
}

}  // namespace

MapImpl::~MapImpl() {
  std::vector<Entry*> all;
  for (auto& [key, entry] : index_) all.push_back(entry);
  all.insert(all.end(), heldAfterRemoval_.begin(), heldAfterRemoval_.end());
  finish(all);
}

MapNode* MapImpl::handOut(Entry* entry, uint32_t flags) {
  // Test and increment happen under one lock, so of several callers passing HQ_MAP_IF_UNHELD with
  // a hold flag only one gets an unheld entry.
  if ((flags & HQ_MAP_IF_UNHELD) && entry->holds) return nullptr;
  if (flags & (HQ_MAP_HOLD | HQ_MAP_HOLD_EX)) ++entry->holds;
  return &entry->node;
}

MapImpl::Entry* MapImpl::dropHold(Entry* entry) {
  if (entry->holds == 0) return nullptr;
  if (--entry->holds == 0) unheld_.notify_all();
  // An entry being taken out by hqMapRemove is neither indexed nor in the set, so erase returns 0
  // and the waiting remove keeps the job of freeing it.
  if (entry->holds || entry->inIndex || !heldAfterRemoval_.erase(entry)) return nullptr;
  return entry;
}

// By number (the entry's own, kind 0 alike) or by value and kind.
MapNode* MapImpl::hqMapFindValue(uint32_t flags, uint32_t kind, const void* value) {
  std::lock_guard lock(mutex_);
  if (flags & HQ_MAP_BY_NUMBER) {
    auto it = byNumber_.find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)));
    return it == byNumber_.end() ? nullptr : handOut(it->second, flags);
  }
  for (auto& [key, entry] : index_)
    if (entry->node.kind == kind && entry->node.value == value) return handOut(entry, flags);
  return nullptr;
}

MapNode* MapImpl::hqMapFind(uint32_t flags, const char16_t* key, uint32_t keyLength) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(keyOf(key, keyLength));
  return it == index_.end() ? nullptr : handOut(it->second, flags);
}

MapNode* MapImpl::hqMapInsert(uint32_t flags, uint32_t kind, void* value, void*,
                              const char16_t* key, uint32_t keyLength, Status* status) {
  std::lock_guard lock(mutex_);
  auto [it, added] = index_.try_emplace(keyOf(key, keyLength), nullptr);
  if (!added) {
    if (status) *status = HQ_E_MAP_KEY_EXISTS;
    return nullptr;
  }
  auto* entry = new Entry();
  entry->keyBytes = it->first;
  // The node's key points at the entry's own copy, so it stays valid for holders after the index
  // drops its key.
  entry->node = MapNode{nextNumber_++, kind, value,
                        reinterpret_cast<const char16_t*>(entry->keyBytes.data()), keyLength};
  it->second = entry;
  byNumber_[entry->node.number] = entry;
  if (status) *status = HQ_OK;
  return handOut(entry, flags);
}

// Attributes are kept for callers that read them back; none changes how keys compare.
Status MapImpl::hqMapSetAttr(uint32_t attr, uint32_t value) {
  if (attr >= std::size(attrs_)) return HQ_E_INVALID_ARG;
  std::lock_guard lock(mutex_);
  attrs_[attr] = value;
  return HQ_OK;
}

// The entry after a removed one is still found: the walk goes by key, not by position.
MapNode* MapImpl::hqMapFirst(MapNode* after) {
  std::lock_guard lock(mutex_);
  // The node passed in must still be alive, since its key is read here.
  auto it = after ? index_.upper_bound(entryOf(after)->keyBytes) : index_.begin();
  return it == index_.end() ? nullptr : &it->second->node;
}

MapNode* MapImpl::hqMapNext(uint32_t flags, MapNode* after) {
  std::lock_guard lock(mutex_);
  auto it = after ? index_.upper_bound(entryOf(after)->keyBytes) : index_.begin();
  // HQ_MAP_IF_UNHELD is masked off, so null means the end of the walk, not an entry someone holds.
  return it == index_.end() ? nullptr : handOut(it->second, flags & (HQ_MAP_HOLD | HQ_MAP_HOLD_EX));
}

void MapImpl::leaveIndex(Entry* entry) {
  index_.erase(entry->keyBytes);
  byNumber_.erase(entry->node.number);
  entry->inIndex = false;
}

MapImpl::Entry* MapImpl::unlink(Entry* entry) {
  leaveIndex(entry);
  if (entry->holds == 0) return entry;
  heldAfterRemoval_.insert(entry);
  return nullptr;
}

Status MapImpl::hqMapRemove(uint32_t flags, MapNode* node) {
  if (!node) return HQ_E_INVALID_ARG;
  Entry* done = nullptr;
  Status status = HQ_OK;
  {
    std::unique_lock lock(mutex_);
    Entry* entry = entryOf(node);
    if (!entry->inIndex) {
      // The entry was removed earlier, yet the caller's hold is still given back, and if it was
      // the last one the entry is finished below.
      if (flags & HQ_MAP_REMOVE_UNHOLD) done = dropHold(entry);
      status = HQ_E_VALUE_NOT_FOUND;
    } else {
      // The caller's own hold goes first: with holds at 1 it becomes 0, and the wait below returns
      // at once instead of waiting for the caller itself.
      if ((flags & HQ_MAP_REMOVE_UNHOLD) && entry->holds) --entry->holds;
      if (flags & HQ_MAP_TAKE_OUT) {
        // Out of the index at once, but not among the held removed entries: the last unhold
        // must not finish it, this remove does once the holders are gone.
        leaveIndex(entry);
        unheld_.wait(lock, [entry] { return entry->holds == 0; });
        entry->node.value = nullptr;  // the caller's now: no entry-destroy for it
        done = entry;
      } else {
        done = unlink(entry);
      }
    }
  }
  if (done) finish({done});
  return status;
}

// Unlike hqMapRemove with HQ_MAP_TAKE_OUT this does not wait for holders: they keep the node but
// find its value null.
void* MapImpl::hqMapTakeOut(MapNode* node) {
  if (!node) return nullptr;
  Entry* done = nullptr;
  void* value = nullptr;
  {
    std::lock_guard lock(mutex_);
    Entry* entry = entryOf(node);
    if (!entry->inIndex) return nullptr;
    value = entry->node.value;
    entry->node.value = nullptr;  // the caller owns it now: no entry-destroy for it
    done = unlink(entry);
  }
  if (done) finish({done});
  return value;
}

void MapImpl::hqMapUnhold(MapNode* node) {
  if (!node) return;
  Entry* done = nullptr;
  {
    std::lock_guard lock(mutex_);
    done = dropHold(entryOf(node));
  }
  if (done) finish({done});
}

void MapImpl::hqMapClear() {
  std::vector<Entry*> done;
  {
    std::lock_guard lock(mutex_);
    while (!index_.empty())
      if (Entry* entry = unlink(index_.begin()->second)) done.push_back(entry);
  }
  finish(done);
}

void MapImpl::hqMapSetEntryDestroy(EntryDestroy routine, void* context) {
  std::lock_guard lock(mutex_);
  destroy_ = routine;
  destroyContext_ = context;
}

uint32_t MapImpl::count() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(index_.size());
}

// Runs outside the map's mutex: an entry-destroy routine may well call back into the map.
void MapImpl::finish(const std::vector<Entry*>& entries) {
  EntryDestroy routine;
  void* context;
  {
    // Routine and context are copied together, so that a concurrent hqMapSetEntryDestroy cannot
    // pair an old routine with a new context.
    std::lock_guard lock(mutex_);
    routine = destroy_;
    context = destroyContext_;
  }
  for (Entry* entry : entries) {
    if (routine && entry->node.value) routine(context, &entry->node);
    delete entry;
  }
}

}  // namespace hq
