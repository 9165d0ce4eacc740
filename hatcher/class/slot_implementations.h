// The implementation table of the ServerHatcher class: entry s does the work of method slot s
// for the component, reading its parameters from the argument cells. Skeletons call it.
#pragma once

#include <array>

#include "hq/call_ctx.h"
#include "hq/rux_arg.h"
#include "hq/status.h"

namespace hq {

struct Component;

using ShtcImplementation = Status (*)(Component* component, CallCtx* ctx, ArgCell* args);

const std::array<ShtcImplementation, 48>& shtcImplementations();

}  // namespace hq
