// The references a connection exported to its peer, by export id, each with the uses the peer
// holds. A reference whose uses reach 0 is forgotten.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "hq/rux_data.h"
#include "hq/status.h"
#include "platform/rux/transport/remote_object.h"

namespace hq::transport {

class ExportTable {
 public:
  // The most references one connection exports at once.
  static constexpr size_t kMaxExports = 65536;

  // Hands one use of (object, iid) to the peer: the same pair keeps its export id while the peer
  // holds it. HQ_E_RUX_COUNT beyond kMaxExports.
  Status add(const std::shared_ptr<RemoteObject>& object, const RuxUuid& iid, uint32_t* exportId);
  // The object and its interface, or null for an id the peer does not hold.
  std::shared_ptr<RemoteObject> find(uint32_t exportId, RuxUuid* iid) const;
  // HQ_E_RUX_UNKNOWN_EXPORT for an id the peer does not hold; a release beyond the uses held is
  // HQ_E_RUX_COUNT and changes nothing.
  Status addUses(uint32_t exportId, uint32_t count);
  Status dropUses(uint32_t exportId, uint32_t count);
  // Drops every use the peer held (the connection ended).
  void clear();
  size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<RemoteObject> object;
    RuxUuid iid;
    uint64_t uses;
  };
  using Key = std::pair<const RemoteObject*, std::string>;

  void forget(std::unordered_map<uint32_t, Entry>::iterator entry);

  mutable std::mutex mutex_;
  std::unordered_map<uint32_t, Entry> entries_;
  std::map<Key, uint32_t> ids_;
  uint32_t lastId_ = 0;
};

}  // namespace hq::transport
