// The engine's connection points: one per component and connection-point row, living in the
// component's binding while a COM client holds it or any sink is advised on it, and holding a
// use of the binding (so of the component) for that long. While any COM sink is advised, the
// engine's subscriber sits on the component's event source at sink index 4 (the class object's
// adviseAt); each event it receives becomes cells of runtime strings and arrays (delivery kind 1)
// for the row's handlers, which call the sinks on a snapshot taken under the point's lock.
#pragma once

#include <cstdint>

#include "hq/rux_com.h"
#include "platform/rux/com/engine_binding.h"

namespace hq::rux {

// comFindConnectionPoint: the point of the row whose outgoing interface or sink interface is
// `iid`, made on the first ask, with one COM reference for the caller. *found 0 (and HQ_OK) when
// the binding's class has no such row or the binding is a class factory's (no component).
// HQ_E_NOMEM when the point cannot be made.
Status comFindConnectionPointOf(BindingEngine& engine, CallCtx* ctx, EngineBinding* binding,
                                const com::IID& iid, com::IConnectionPoint** out,
                                uint32_t* found);

}  // namespace hq::rux
