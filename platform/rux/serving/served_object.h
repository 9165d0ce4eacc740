// What a served connection exports: a component's interface, or a reference a method returned.
// A reference the peer hands back (origin 1) becomes a runtime reference to the same thing again.
#pragma once

#include "hq/rux.h"
#include "platform/rux/transport/remote_object.h"

namespace hq::rux {

class ServedObject : public transport::RemoteObject {
 public:
  // A runtime reference to what this export stands for, with one use for the caller.
  virtual Status reference(CallCtx* ctx, RuxInterface** out) = 0;
};

}  // namespace hq::rux
