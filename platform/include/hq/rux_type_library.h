// The Rux runtime's type libraries: the classes each class module enters at its load, grouped by
// library identifier. A class's entry is its own description (hq/rux_class_desc.h), so what the
// library says of a class (version, version texts, multi-user flag, incoming and outgoing
// interfaces) is stated once, where the skeletons and stubs read it too.
#pragma once

#include "hq/rux_class_desc.h"
#include "hq/rux_data.h"

namespace hq {

// One library; it lives as long as the runtime. May be read from any thread.
class RuxTypeLib {
 public:
  virtual const RuxUuid& libraryId() const = 0;
  // The entry of class `clsid`, or null when the library holds none.
  virtual const RuxClassDesc* findClass(const RuxUuid& clsid) const = 0;

 protected:
  ~RuxTypeLib() = default;
};

// What a class module's entry found of its class: the library it looked in and the class's entry
// there (null when that library does not hold the class).
struct RuxClassMetadata {
  const RuxTypeLib* library = nullptr;
  const RuxClassDesc* info = nullptr;
};

}  // namespace hq
