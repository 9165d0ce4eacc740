// Every connection object of the service by id, from its accept until it is freed.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace hq {

class ConnectionImpl;

class ConnectionTable {
 public:
  // The id the connection is known by; never 0 and never one in use.
  uint32_t insert(ConnectionImpl* connection);
  void erase(uint32_t id);
  // The connection with one more reference, or null when unknown or already ended.
  ConnectionImpl* findHeld(uint32_t id);
  std::vector<ConnectionImpl*> snapshot();
  // The ids in use now; a connection may end before it is looked up by one.
  std::vector<uint32_t> ids();
  size_t size();

 private:
  std::mutex mutex_;
  std::unordered_map<uint32_t, ConnectionImpl*> entries_;
  uint32_t lastId_ = 0;
};

}  // namespace hq
