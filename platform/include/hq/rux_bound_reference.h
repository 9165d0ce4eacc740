// What an in-process reference made by the class-binding engine (runtime/classbind) says of
// itself: the component reference and the interface row it stands for. The runtime serves a
// remote caller's calls and queries on such a reference when a method hands one out, as it does
// for its own classes' references.
#pragma once

#include <cstddef>

#include "hq/rux_data.h"

namespace hq {

struct RuxBoundReference {
  virtual CompRef* boundRef() const = 0;
  virtual size_t boundRow() const = 0;

 protected:
  ~RuxBoundReference() = default;
};

}  // namespace hq
