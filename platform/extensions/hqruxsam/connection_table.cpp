#include "platform/extensions/hqruxsam/connection_table.h"

#include <malloc.h>

#include <algorithm>

#include "platform/extensions/hqruxsam/connection.h"

namespace hq {

namespace {

// Connections that came together and went: a wave whose memory is worth giving back.
constexpr size_t kWave = 256;

}  // namespace

uint32_t ConnectionTable::insert(ConnectionImpl* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  do ++lastId_;
  while (lastId_ == 0 || entries_.count(lastId_));
  entries_[lastId_] = connection;
  wavePeak_ = std::max(wavePeak_, entries_.size());
  return lastId_;
}

// Once three quarters of a wave of connections went, the allocator gives its free memory back to
// the system: the small blocks of thousands of connections are spread over the callback threads'
// arenas, and the allocator returns none of it alone while a few blocks stay between them.
void ConnectionTable::erase(uint32_t id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(id);
    if (wavePeak_ < kWave || entries_.size() > wavePeak_ / 4) return;
    wavePeak_ = entries_.size();
  }
  ::malloc_trim(0);
}

ConnectionImpl* ConnectionTable::findHeld(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(id);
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
