// A runtime service's refusal: recorded in the caller's call status when it has one, so the
// caller can read why, and returned as the call's status either way.
#pragma once

#include "hq/status.h"

namespace hq {
struct CallCtx;
}

namespace hq::rux {

Status refuseCall(CallCtx* ctx, Status code);

}  // namespace hq::rux
