// A component's binding as the COM engine keeps it, and what the engine's connection points ask
// of the engine that made them. The connection points (connection_point.h) and the engine
// (engine_object.h) both build on this; the engine alone knows the connection points.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "hq/rux_com.h"

namespace hq::rux {

// The engine's record behind ComBinding. Its counts and tables change under the engine's lock;
// `points` under its own (the connection points are made and dropped while events run).
struct EngineBinding : ComBinding {
  uint32_t uses = 1;
  // The binding ends the component with its last use (it was bound by comBindComponent and not
  // discarded meanwhile).
  bool endsComponent = false;
  // The creation that bound the component has dropped its own use (comReleaseComponent).
  bool creatorReleased = false;
  // The wrapper of each interface-map row (or of the class-factory row) while one lives.
  std::vector<ComInner*> wrappers;
  // The component's connection points by connection-point row, each while it lives; the
  // connection-point code fills and clears its own entry under `pointsLock` and holds a use of
  // the binding for as long as it lives.
  std::mutex pointsLock;
  std::vector<ComConnPoint*> points;
};

// The engine as its connection points see it: the runtime's engine calls, and a binding's uses.
class BindingEngine : public RuxEngine {
 public:
  // One more use of a binding the caller holds a use of (a connection point takes one).
  virtual void holdBinding(ComBinding* binding) = 0;
  // Binds `ctx` to the engine's default session (the context does not own it), for work the
  // engine does without a caller's context.
  virtual void bindOwnContext(CallCtx* ctx) = 0;
};

}  // namespace hq::rux
