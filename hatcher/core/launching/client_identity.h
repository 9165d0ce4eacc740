// The launch credentials of a client user when server access security is on.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

struct HatcherConfig;

// Both outs null and 0 when server access security is off. Otherwise the metadata server makes a
// one-time login for user: *first its user, *second its password (runtime strings the caller
// frees; the password goes into no log and on no command line). When it makes none, the failure
// is logged at WARN and the launch goes on without them; only a context without the metadata
// interface, or without memory for the user's text, fails the call.
Status shtcResolveClientIdentity(HatcherConfig* config, CallCtx* ctx, const char16_t* user,
                                 uint64_t reserved, RuxString** first, RuxString** second);

}  // namespace hq
