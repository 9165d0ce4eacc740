// A child's placement: the parent peer decides for the whole cluster, and this hatcher answers
// with its own record of the instance the parent chose. No lock of this processor is held while
// the parent is asked. A parent that does not answer within the client's time (and the little
// more the call takes to reach it), or whose connection is gone, is let
// go and the client placed again (by a new parent, or here); any other failure fails the client.
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/model/lb_clock.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/placement/lb_placement.h"
#include "hq/rux.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// The first candidate of the server and host the parent named: this hatcher's own texts of them,
// with the parent's port.
Status matchAnswer(LbListNode* candidates, const LbRemoteAnswer& chosen, LbRedirectAnswer* answer) {
  for (LbListNode* node = candidates; node; node = node->next) {
    auto* instance = static_cast<LbConnInst*>(node->value);
    const RuxString* serverId = instance->endpoint->server->id;
    const LbMachine* machine = lbInstanceMachine(instance);
    if (!machine || !lbTextEqualNoCase(serverId, chosen.serverId, chosen.serverIdLength)) continue;
    if (!lbTextEqualNoCase(machine->name.text, machine->name.length, chosen.host, chosen.hostLength))
      continue;
    *answer = LbRedirectAnswer{};
    Status status = lbAnswerTextCopy(serverId->text(), serverId->units(), answer->serverId, &answer->serverIdLength);
    if (status == HQ_OK)
      status = lbAnswerTextCopy(machine->name.text, machine->name.length, answer->host, &answer->hostLength);
    answer->port = static_cast<uint32_t>(chosen.port);
    return status;
  }
  return LB_E_NO_HOST_FOR_REQUEST;
}

}  // namespace

Status lbClusterForwardPlacement(LbProcessor* processor, LbCluster* cluster, LbPeer* parent,
                                 const LbRequestParams* request, LbListNode* candidates,
                                 uint64_t deadline, LbRedirectAnswer* answer, bool* again) {
  *again = false;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  CallCtx* ctx = bound.get();
  LbRemoteArgs args;
  args.text = cluster->id;
  args.candidates = candidates;
  // The parent counts the client's time from the call's arrival, a little later than here, and
  // answers a client it cannot place when that time is up: its answer is waited for a little
  // beyond the client's time, so that only a parent that hangs is let go.
  args.timeoutMs = deadline ? lbMsLeft(deadline) + LB_PARENT_ANSWER_GRACE_MS : 0;
  uint32_t code = LB_CALL_GET_REDIRECT_INSTANCE;
  RuxString* resource = nullptr;
  Status status = HQ_OK;
  if (request && request->resource) {
    code = LB_CALL_GET_REDIRECT_INSTANCE_BY_RESOURCE;
    status = lbRuxStringCopy(ctx, request->resource, request->resourceLength, &resource);
    if (status != HQ_OK && ctx->callStatus) status = ctx->callStatus->failCallStatus(ctx, status);
    args.resource = resource;
  }
  LbRemoteAnswer chosen;
  if (status == HQ_OK) status = lbalgRemoteCall(parent, ctx, code, args, &chosen);
  lbRuxStringFree(ctx, &resource);
  if (status == HQ_E_CLIENT_TIMEOUT || status == HQ_E_NONE_AVAILABLE) {
    lbPeerDisconnect(parent, nullptr);
    *again = true;
    return status;
  }
  if (status != HQ_OK) return LB_E_NO_HOST_FOR_REQUEST;
  status = matchAnswer(candidates, chosen, answer);
  lbalgRemoteAnswerFree(processor, &chosen);
  return status;
}

}  // namespace hq
