// The typed LoadBalance calls the model and the processor make on a peer, each one call of the
// dispatcher with the outputs cleared first (a failed call leaves them so).
#include <cstring>

#include "balancer/algsupport/peers/lb_notify_peers.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"

namespace hq {

Status lbalgRemotePing(LbPeer* peer, CallCtx* ctx, const RuxString* hatcherId, uint32_t timeoutMs) {
  LbRemoteArgs args;
  args.text = hatcherId;
  args.timeoutMs = timeoutMs;
  return lbalgRemoteCall(peer, ctx, LB_CALL_PING, args, nullptr);
}

Status lbalgRemoteGetListenPort(LbPeer* peer, CallCtx* ctx, const RuxString* instanceId,
                                uint32_t* port) {
  LbRemoteArgs args;
  args.text = instanceId;
  LbRemoteAnswer answer;
  Status status = lbalgRemoteCall(peer, ctx, LB_CALL_GET_LISTEN_PORT, args, &answer);
  *port = status == HQ_OK ? static_cast<uint32_t>(answer.port) : 0;
  return status;
}

Status lbalgRemoteStartServer(LbPeer* peer, CallCtx* ctx, const RuxString* instanceId,
                              uint32_t port, uint8_t* active, uint8_t serverUuid[16]) {
  LbRemoteArgs args;
  args.text = instanceId;
  args.port = port;
  LbRemoteAnswer answer;
  Status status = lbalgRemoteCall(peer, ctx, LB_CALL_HTC_START_SERVER, args, &answer);
  *active = status == HQ_OK ? answer.active : 0;
  if (status == HQ_OK)
    std::memcpy(serverUuid, answer.serverUuid, 16);
  else
    std::memset(serverUuid, 0, 16);
  return status;
}

Status lbalgRemoteServerChanged(LbPeer* peer, CallCtx* ctx, const RuxString* message) {
  LbRemoteArgs args;
  args.text = message;
  return lbalgRemoteCall(peer, ctx, LB_CALL_SERVER_CHANGED, args, nullptr);
}

}  // namespace hq
