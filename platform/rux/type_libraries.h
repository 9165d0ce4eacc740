// The runtime's type libraries by library identifier, filled by the class modules at their load,
// and the class catalogue over all of them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "hq/rux_type_library.h"
#include "hq/status.h"

namespace hq::rux {

class TypeLibraries {
 public:
  // HQ_E_INVALID_ARG for a class without a class identifier or a library identifier.
  Status add(const RuxClassDesc& cls);
  // Null when no class was entered in `libraryId`.
  const RuxTypeLib* find(const RuxUuid& libraryId);
  // The entry of `clsid` in whichever library holds it, or null.
  const RuxClassDesc* findClass(const RuxUuid& clsid);

 private:
  class Library final : public RuxTypeLib {
   public:
    explicit Library(const RuxUuid& id) : id_(id) {}
    const RuxUuid& libraryId() const override { return id_; }
    const RuxClassDesc* findClass(const RuxUuid& clsid) const override;
    void add(const RuxClassDesc& cls);

   private:
    const RuxUuid id_;
    mutable std::mutex mutex_;
    std::vector<const RuxClassDesc*> classes_;
  };
  struct Order {
    bool operator()(const RuxUuid& a, const RuxUuid& b) const;
  };

  std::mutex mutex_;
  std::map<RuxUuid, std::unique_ptr<Library>, Order> libraries_;
};

}  // namespace hq::rux
