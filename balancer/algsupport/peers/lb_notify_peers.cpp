// What this hatcher tells its cluster's parent peer about an instance. The parent keeps the counts
// of the whole cluster; a parent itself, or a hatcher alone in its cluster, tells nobody. A queued
// message leaves on a worker thread, so a caller holding an instance or cluster lock never waits
// for the network; its item holds the cluster until it has been sent.
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/peers/lb_notify_peers.h"
#include "balancer/algsupport/peers/lb_peer_messages.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/timers/lb_work_items.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// Remote peers keep no record of an abandoned MultiBridge process, so news of one means nothing
// to them.
bool untracked(LbProcessor* processor, const LbConnInst* instance, uint32_t opcode) {
  if (instance->abandoned.get() == 0) return false;
  if (!instance->endpoint || instance->endpoint->kind != LB_ENDPOINT_MULTIBRIDGE) return false;
  const RuxString* id = instance->id;
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG,
              "Skipping remote update of instance %.*s with code %u because remote peers do not "
              "track abandoned instances",
              lbTextUnits(id), lbTextOf(id), opcode);
  return true;
}

Status queueSend(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster, LbPeer* parent,
                 const RuxString* text) {
  LbWorkItem item;
  item.kind = LB_WORK_SEND;
  item.peer = parent;
  if (lbRuxStringCopy(ctx, text->text(), text->units(), &item.message) != HQ_OK) return HQ_E_NOMEM;
  StatusSink* sink = hqLogGate(processor->runtimeLogger, LOG_DEBUG) ? processor->statusSink : nullptr;
  Status status = lbQueueWork(processor, sink, cluster, item);
  if (status != HQ_OK) lbRuxStringFree(ctx, &item.message);
  return status;
}

// A parent that cannot be told is looked at at once: if it is gone, it is disconnected.
void sendNow(LbProcessor* processor, CallCtx* ctx, LbPeer* parent, const RuxString* text) {
  LbRemoteArgs args;
  args.text = text;
  if (lbalgRemoteCall(parent, ctx, LB_CALL_SERVER_CHANGED, args, nullptr) == HQ_OK) return;
  HQ_LOG_MSG(processor->runtimeLogger, LOG_WARN, LB_MSG_PEER_CONTACT_LOST,
             std::u16string(lbTextOf(parent->name), lbTextUnits(parent->name)).c_str());
  lbalgContactPeer(parent);
}

}  // namespace

Status lbalgNotifyPeers(LbCluster* cluster, LbConnInst* instance, uint32_t opcode,
                        const PeerMsgValue* data, const RuxString* prepared, uint8_t now) {
  if (!cluster) return HQ_OK;
  LbProcessor* processor = cluster->processor;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  CallCtx* ctx = bound.get();
  if (untracked(processor, instance, opcode)) return HQ_OK;
  LbPeer* parent = cluster->parentPeer;
  if (!parent || parent->isLocal || !parent->remote) return HQ_OK;

  RuxString* built = nullptr;
  const RuxString* text = prepared;
  if (!text) {
    if (Status status = lbalgBuildPeerMessage(processor, ctx, instance, opcode, data, &built))
      return status;
    text = built;
  }
  Status status = HQ_OK;
  if (text) {
    if (now)
      sendNow(processor, ctx, parent, text);
    else
      status = queueSend(processor, ctx, cluster, parent, text);
  }
  lbRuxStringFree(ctx, &built);
  return status;
}

}  // namespace hq
