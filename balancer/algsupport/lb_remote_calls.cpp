// LoadBalance calls on a peer. The local peer's LoadBalance is this processor, so its calls go to
// the processor's own entries in process; a peer that has not joined has nothing to call.
#include <cstring>

#include "balancer/algsupport/lb_notify_peers.h"
#include "balancer/processor/lb_processor.h"

namespace hq {

namespace {

// 0 when the call may go to a remote peer; the status that ends it otherwise.
Status remoteRefusal(const LbPeer* peer) {
  if (!peer->remote) return LB_E_PEER_NOT_CONNECTED;
  // Calls to other hatchers belong to the peer protocol, which is not built yet.
  return HQ_E_NOT_SUPPORTED;
}

LbProcessor* localProcessor(const LbPeer* peer) { return peer->isLocal ? peer->processor : nullptr; }

}  // namespace

Status lbalgRemotePing(LbPeer* peer, CallCtx* ctx, const RuxString* hatcherId) {
  if (LbProcessor* processor = localProcessor(peer)) return processor->ping(ctx, hatcherId);
  return remoteRefusal(peer);
}

Status lbalgRemoteGetListenPort(LbPeer* peer, CallCtx* ctx, const RuxString* instanceId,
                                uint32_t* port) {
  *port = 0;
  LbProcessor* processor = localProcessor(peer);
  if (!processor) return remoteRefusal(peer);
  int32_t answer = 0;
  Status status = processor->getListenPort(ctx, instanceId, &answer);
  *port = static_cast<uint32_t>(answer);
  return status;
}

Status lbalgRemoteStartServer(LbPeer* peer, CallCtx* ctx, const RuxString* instanceId,
                              uint32_t /*port*/, uint8_t* active, uint8_t serverUuid[16]) {
  *active = 0;
  std::memset(serverUuid, 0, 16);
  LbProcessor* processor = localProcessor(peer);
  if (!processor) return remoteRefusal(peer);
  // The entry finds the instance by its id, which names its endpoint and so its port.
  RuxUuid uuid{};
  Status status = processor->htcStartServer(ctx, instanceId, active, &uuid);
  std::memcpy(serverUuid, uuid.bytes, sizeof uuid.bytes);
  return status;
}

Status lbalgRemoteServerChanged(LbPeer* peer, CallCtx* ctx, const RuxString* message) {
  if (LbProcessor* processor = localProcessor(peer)) return processor->serverChanged(ctx, message);
  return remoteRefusal(peer);
}

}  // namespace hq
