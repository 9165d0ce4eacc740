// A remote interface's call as the wire carries it: the caller's values made into call values,
// and the reply read back into them, with the status the call answers (hq/rux_remote.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hq/rux_remote.h"
#include "platform/rux/serving/remote_reference.h"
#include "platform/rux/transport/remote_connection.h"
#include "platform/rux/wire/frame_bodies.h"

namespace hq::rux {

// The call values of `values`: inputs with their values, outputs declared. An interface input
// is the interface `iid` of `served`, exported to the peer with one use. HQ_E_INVALID_ARG for a
// kind a remote interface does not carry, HQ_E_RUX_NO_INTERFACE when nothing is served or the
// served component has no such interface.
Status remoteCallArgs(transport::RemoteConnection& connection, ServedComponent* served,
                      const RuxRemoteValue* values, uint32_t count,
                      std::vector<wire::CallValue>* args);

// Reads a reply into the outputs of `values` (references become references of `side`) and
// *fault: the method's status, or for an exception the status its id stands for;
// HQ_E_PEER_CALL_FAILED for outputs not as the values declare them (the references they held go
// back to the peer).
Status remoteCallAnswer(CallCtx* ctx, transport::RemoteConnection& connection,
                        const std::shared_ptr<const RemoteSide>& side, wire::Reply reply,
                        RuxRemoteValue* values, uint32_t count, RuxRemoteFault* fault);

}  // namespace hq::rux
