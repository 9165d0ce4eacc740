// The part every extension object shares: the extension interface version it implements and its
// end. `Self` is the concrete class, so destroy() deletes the whole object.
#pragma once

#include <cstdint>

#include "hq/extension.h"

namespace hq {

template <class Self, class Interface>
class ExtensionObject : public Interface {
 public:
  Status getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    *version = 7;
    *release = 1;
    *modification = 1;
    return HQ_OK;
  }
  Status getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    return getVersion(version, release, modification);
  }
  void destroy() override { delete static_cast<Self*>(this); }
};

}  // namespace hq
