// The parent tells the hatcher that owns a chosen instance about the client it sends there,
// before it answers, so that the owner counts the client as pending when it arrives. The call is
// made under the cluster lock, so the count is there before the next placement reads it, and
// before the instance's lock is taken, since it takes the owner's peer lock, which comes first.
// It is bounded by the client's time left.
#include <string>

#include "balancer/algsupport/peers/lb_peer_messages.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/placement/lb_placement.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {

Status lbConnInstTellAssigned(LbProcessor* processor, LbConnInst* chosen, uint32_t timeoutMs,
                              LbPeer** lost) {
  *lost = nullptr;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  CallCtx* ctx = bound.get();
  Logger* logger = processor->runtimeLogger;
  RuxString* message = nullptr;
  Status status = lbalgBuildPeerMessage(processor, ctx, chosen, LB_OP_CLIENTASSIGNED, nullptr, &message);
  if (status == HQ_OK && !message) status = HQ_E_INVALID_ARG;
  if (status != HQ_OK) {
    HQ_LOG_MSG(logger, LOG_ERROR, status);
    return status;
  }
  LbPeer* owner = chosen->peer;
  LbRemoteArgs args;
  args.text = message;
  args.timeoutMs = timeoutMs;
  status = lbalgRemoteCall(owner, ctx, LB_CALL_SERVER_CHANGED, args, nullptr);
  lbRuxStringFree(ctx, &message);
  if (status == HQ_OK) return HQ_OK;
  HQ_LOG_MSG(logger, LOG_WARN, LB_MSG_PEER_CONTACT_LOST, lbTerminatedText(owner->name).c_str());
  HQ_LOG_TEXT(logger, LOG_DEBUG, "Status code returned is 0x%8.8x", status);
  *lost = owner;
  return status;
}

}  // namespace hq
