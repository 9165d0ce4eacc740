/*
 * Maps ids to bare connection pointers under one mutex, held for the whole of each method. The
 * table takes no reference itself, so of its lookups only findHeld returns a pointer that is kept
 * alive.
 */
#include "platform/extensions/hqruxsam/connection_table.h"

#include "platform/extensions/hqruxsam/connection.h"

namespace hq {

uint32_t ConnectionTable::insert(ConnectionImpl* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  // After 4294967295 the counter wraps to 0, which is skipped like any id still in the map.
  do ++lastId_;
  while (lastId_ == 0 || entries_.count(lastId_));
  entries_[lastId_] = connection;
  return lastId_;
}

void ConnectionTable::erase(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(id);
}

ConnectionImpl* ConnectionTable::findHeld(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(id);
  // The reference is tried under the lock, so no erase can come in between.
  if (it == entries_.end() || !it->second->tryAddRef()) return nullptr;
  return it->second;
}

std::vector<ConnectionImpl*> ConnectionTable::snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ConnectionImpl*> all;
  for (auto& entry : entries_) all.push_back(entry.second);
  return all;
}

std::vector<uint32_t> ConnectionTable::ids() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> all;
  all.reserve(entries_.size());
  for (auto& entry : entries_) all.push_back(entry.first);
  return all;
}

size_t ConnectionTable::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace hq
