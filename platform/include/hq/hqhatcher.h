// The class module hqhatcher as the hosting program and the Rux runtime see it: the object its
// entry returns hands out the ServerHatcher class object.
#pragma once

#include <cstdint>

#include "hq/extension.h"
#include "hq/rux.h"

namespace hq {

// {AB42B92B-CE51-11E8-8444-005056B2EAFC}, in GUID field layout.
inline constexpr RuxUuid HQ_CLSID_SERVER_HATCHER = {{0x2B, 0xB9, 0x42, 0xAB, 0x51, 0xCE, 0xE8, 0x11,
                                                     0x84, 0x44, 0x00, 0x50, 0x56, 0xB2, 0xEA, 0xFC}};

class HatcherClassModule : public ExtModuleHeader {
 public:
  // The class object, the same on every call; the runtime's value is kept for it.
  virtual RuxClassObject* classObject(uint64_t value) = 0;

 protected:
  ~HatcherClassModule() = default;
};

}  // namespace hq
