// A LoadBalance call on the local peer: this processor's own entry, called in process with the
// runtime's values the entry takes. The candidates' array lends the instances' own id strings
// and is emptied before it is freed, so the ids survive it.
#include <algorithm>

#include "balancer/algsupport/remote_calls/lb_remote_call_paths.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_record_reads.h"
#include "hq/rux.h"

namespace hq {
namespace {

// Sizes the array before it is filled; an empty list gives 0.
uint64_t countOf(const LbListNode* first) {
  uint64_t count = 0;
  for (const LbListNode* node = first; node; node = node->next) ++count;
  return count;
}

// Both redirect codes share this path and differ only in the entry called and the resource it
// takes. The entry's strings are held in serverId and host, copied into the processor's pool if
// the caller wants an answer, and released at the end whatever the outcome.
Status redirect(LbProcessor* processor, CallCtx* ctx, uint32_t code, const LbRemoteArgs& args,
                LbRemoteAnswer* answer) {
  RuxArray* available = nullptr;
  const uint64_t count = countOf(args.candidates);
  Status status = ctx->ctxOps->newArray(ctx, 1, RUX_ARRAY_STRING, 0, count, &available);
  if (status != HQ_OK) return status;
  uint64_t i = 0;
  for (const LbListNode* node = args.candidates; node; node = node->next)
    available->strings()[i++] = static_cast<LbConnInst*>(node->value)->id;
  RuxString* serverId = nullptr;
  RuxString* host = nullptr;
  int32_t port = 0;
  if (code == LB_CALL_GET_REDIRECT_INSTANCE)
    status = processor->getRedirectInstance(ctx, args.text, available, &serverId, &host, &port);
  else
    status = processor->getRedirectInstanceByResource(ctx, args.text, args.resource, available,
                                                      &serverId, &host, &port);
  // The slots hold the instances' own id pointers without a use of their own. Clearing them first
  // keeps freeArray from releasing strings that the instances still hold.
  std::fill_n(available->strings(), count, nullptr);
  ctx->ctxOps->freeArray(ctx, 1, 0, RUX_ARRAY_STRING, 0, available);
  // Without an answer nothing is copied into the pool, so there is nothing for the caller to free.
  if (status == HQ_OK && answer) {
    status = lbalgRemoteAnswerText(processor, lbTextOf(serverId),
                                   serverId ? serverId->units() : 0, &answer->serverId,
                                   &answer->serverIdLength);
    if (status == HQ_OK)
      status = lbalgRemoteAnswerText(processor, lbTextOf(host), host ? host->units() : 0,
                                     &answer->host, &answer->hostLength);
    // The port is stored only once both texts are copied. If either copy fails, the answer's texts
    // are freed, so a failed call does not hand back a server id without its host.
    if (status == HQ_OK)
      answer->port = port;
    else
      lbalgRemoteAnswerFree(processor, answer);
  }
  lbRuxStringFree(ctx, &serverId);
  lbRuxStringFree(ctx, &host);
  return status;
}

}  // namespace

// Runs in the caller's own thread of control, so args.timeoutMs has no effect here. The entry's
// status is returned as it is, except that a redirect can also fail while building its array or
// copying its texts.
Status lbalgRemoteCallLocal(LbProcessor* processor, LbCluster* cluster, CallCtx* ctx, uint32_t code,
                            const LbRemoteArgs& args, LbRemoteAnswer* answer) {
  // Gives the entries somewhere to write when the caller passed no answer.
  LbRemoteAnswer ignored;
  LbRemoteAnswer* out = answer ? answer : &ignored;
  switch (code) {
    case LB_CALL_ADD_LOAD_BALANCER: {
      // The reference handed over is the one kept on the cluster's local peer; without a cluster
      // or a local peer it is null.
      LbPeer* local = cluster ? cluster->localPeer : nullptr;
      return processor->addLoadBalancer(ctx, args.text, local ? local->remote : nullptr);
    }
    case LB_CALL_SERVER_CHANGED:
      return processor->serverChanged(ctx, args.text);
    case LB_CALL_PING:
      return processor->ping(ctx, args.text);
    case LB_CALL_GET_LOAD_BALANCE_ID:
      return ctx->ctxOps->copyString(ctx, 1, processor->loadBalanceId, 1, &out->loadBalanceId);
    case LB_CALL_HTC_START_SERVER: {
      // The entry finds the instance by its id, which names its endpoint and so its port.
      RuxUuid uuid{};
      // The uuid goes through a local because the entry fills a RuxUuid while the answer holds
      // plain bytes; it starts zeroed.
      Status status = processor->htcStartServer(ctx, args.text, &out->active, &uuid);
      std::copy(std::begin(uuid.bytes), std::end(uuid.bytes), out->serverUuid);
      return status;
    }
    case LB_CALL_GET_RESPONSE_TIME:
      return processor->getResponseTime(ctx, args.text, &out->responseTime);
    case LB_CALL_GET_LISTEN_PORT:
      return processor->getListenPort(ctx, args.text, &out->port);
    case LB_CALL_GET_REDIRECT_INSTANCE:
    case LB_CALL_GET_REDIRECT_INSTANCE_BY_RESOURCE:
      // Passes answer rather than out: redirect must see a null answer to know that no pool copies
      // are wanted.
      return redirect(processor, ctx, code, args, answer);
    default:
      return HQ_E_NOT_SUPPORTED;
  }
}

}  // namespace hq
