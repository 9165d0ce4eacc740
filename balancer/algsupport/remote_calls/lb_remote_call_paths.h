// The two roads of a remote call once the dispatcher has checked it: across the remote-call
// connection to another hatcher, or in process to this processor's own entry (the local peer).
// Both fill the same answer, texts of the redirect calls copied into the processor's pool.
#pragma once

#include <cstdint>
#include <string>

#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "hq/rux_remote.h"

namespace hq {

// Calls the method at descriptor index on the peer's LoadBalance reference; a raised exception
// is left in *fault.
Status lbalgRemoteCallWire(LbPeer* peer, RuxRemoteInterface* remote, CallCtx* ctx, uint16_t index,
                           uint32_t code, const LbRemoteArgs& args, LbRemoteAnswer* answer,
                           RuxRemoteFault* fault);

// A peer message on its way to a version-0 peer: turned into the HatcherID form (ConnID naming
// the endpoint); HQ_E_INVALID_ARG for an opcode that form has no template for. Texts that are
// already in that form, or are no peer message, stay as they are.
Status lbalgVersionZeroForm(std::u16string* text);

// Calls this processor's entry for code.
Status lbalgRemoteCallLocal(LbProcessor* processor, LbCluster* cluster, CallCtx* ctx, uint32_t code,
                            const LbRemoteArgs& args, LbRemoteAnswer* answer);

// A terminated copy of text in the processor's pool: HQ_E_NOMEM when the pool is out.
Status lbalgRemoteAnswerText(LbProcessor* processor, const char16_t* text, uint64_t length,
                             char16_t** out, uint32_t* outLength);

}  // namespace hq
