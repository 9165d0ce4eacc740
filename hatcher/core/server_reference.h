// The name of a server's metadata object as the runtime's permission check takes it:
// "KvtOBJ:ServerComponent/" followed by the definition's id.
#pragma once

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

struct ServerDef;

// A new runtime string (made under the context's runtime lock; the caller frees it with
// hqRuxFreeString); the runtime's status when it cannot be made.
Status shtcServerReference(CallCtx* ctx, const ServerDef* def, RuxString** out);

}  // namespace hq
