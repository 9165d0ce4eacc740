/*
 * Counts the peer's uses of each exported pair of object and interface. entries_ finds a pair by
 * export id and ids_ finds the id by pair; both change together under mutex_. add() creates an
 * entry or raises its count, and dropUses() removes it from both at zero.
 */
#include "platform/rux/transport/export_table.h"

#include "platform/rux/wire/wire_limits.h"

namespace hq::transport {

namespace {

std::string keyBytes(const RuxUuid& iid) {
  return std::string(reinterpret_cast<const char*>(iid.bytes), sizeof iid.bytes);
}

}  // namespace

Status ExportTable::add(const std::shared_ptr<RemoteObject>& object, const RuxUuid& iid,
                        uint32_t* exportId) {
  std::lock_guard lock(mutex_);
  // The bare pointer can serve as key because the entry owns the object: its address is not reused
  // while the key is listed.
  Key key{object.get(), keyBytes(iid)};
  if (auto known = ids_.find(key); known != ids_.end()) {
    entries_.at(known->second).uses++;
    *exportId = known->second;
    return HQ_OK;
  }
  if (entries_.size() >= kMaxExports) return HQ_E_RUX_COUNT;
  // After 4294967295 the counter wraps to 0, which is passed over, then tries 1 and on until an id
  // is free.
  do {
    ++lastId_;  // 0 is no reference; ids wrap only past ids still held
  } while (lastId_ == 0 || entries_.count(lastId_) != 0);
  entries_.emplace(lastId_, Entry{object, iid, 1});
  ids_.emplace(std::move(key), lastId_);
  *exportId = lastId_;
  return HQ_OK;
}

std::shared_ptr<RemoteObject> ExportTable::find(uint32_t exportId, RuxUuid* iid) const {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(exportId);
  if (entry == entries_.end()) return nullptr;
  *iid = entry->second.iid;
  return entry->second.object;
}

Status ExportTable::addUses(uint32_t exportId, uint32_t count) {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(exportId);
  if (entry == entries_.end()) return HQ_E_RUX_UNKNOWN_EXPORT;
  entry->second.uses += count;
  return HQ_OK;
}

Status ExportTable::dropUses(uint32_t exportId, uint32_t count) {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(exportId);
  if (entry == entries_.end()) return HQ_E_RUX_UNKNOWN_EXPORT;
  // Checked before subtracting, as the unsigned count would wrap: 2 uses less 3 would give a huge
  // number.
  if (count > entry->second.uses) return HQ_E_RUX_COUNT;
  entry->second.uses -= count;
  if (entry->second.uses == 0) forget(entry);
  return HQ_OK;
}

void ExportTable::forget(std::unordered_map<uint32_t, Entry>::iterator entry) {
  // The key is rebuilt from the entry, so ids_ is cleared of it first; the caller holds mutex_.
  ids_.erase(Key{entry->second.object.get(), keyBytes(entry->second.iid)});
  entries_.erase(entry);
}

void ExportTable::clear() {
  std::unordered_map<uint32_t, Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
    ids_.clear();
  }
  // The objects go outside the lock: their destructors may reach the connection again.
}

size_t ExportTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace hq::transport
