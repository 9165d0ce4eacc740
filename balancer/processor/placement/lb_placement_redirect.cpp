// GetRedirectInstance and its ByResource form: the caller names the cluster and the instances it
// may be sent to; the answer is the server id, host and port of the one chosen.
#include <cstring>

#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/lifecycle/lb_refresh_hold.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/placement/lb_lookup.h"
#include "balancer/processor/placement/lb_placement.h"
#include "balancer/processor/placement/lb_placement_entries.h"
#include "hq/host_lock.h"
#include "runtime/frame/log.h"
#include "runtime/rux/runtime_lock_ops.h"

namespace hq {
namespace {

// How many names ahead a request's lookups ask for the caller's string they will read.
constexpr uint64_t kLookAhead = 8;


// The named instances of the cluster, in the caller's order. A name the cluster does not know
// fails the whole request, so nobody is placed on a list the caller did not mean. The list's nodes
// are had before the cluster lock; under it held shared (the cluster's lists stay still) each name
// is found through the cluster's index, mostly as the very key the one before leads it to expect.
Status listCandidates(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster,
                      const RuxArray* available, LbListBlock* candidates) {
  const uint64_t count = available ? available->count : 0;
  if (Status status = candidates->status()) return lbalgFailCall(ctx, status);
  if (Status status = cluster->lock->hqLockAcquire(0, 1)) return lbalgFailCall(ctx, status);
  LbInstanceIndex::Cursor cursor;
  uint64_t missing = count;
  for (uint64_t i = 0; i < count; ++i) {
    // The names are the caller's, each a string of its own wherever it was had.
    if (i + kLookAhead < count) __builtin_prefetch(available->strings()[i + kLookAhead]);
    const RuxString* name = available->strings()[i];
    LbConnInst* instance =
        name ? cluster->instanceIndex.find(cluster, name->text(), name->units(), &cursor) : nullptr;
    if (!instance) {
      missing = i;
      break;
    }
    candidates->append(instance);  // the block holds a node for every name
  }
  cluster->lock->hqLockRelease();
  return missing == count ? HQ_OK : lbLookupNotFound(processor, ctx, available->strings()[missing]);
}

Status newStringOf(CallCtx* ctx, const char16_t* text, uint32_t length, RuxString** out) {
  Status status = hqRuxNewString(ctx, length, out);
  if (status == HQ_OK && length) std::memcpy((*out)->text(), text, length * sizeof(char16_t));
  return status;
}

// The answer as runtime strings of the call, which the caller owns.
Status answerCall(CallCtx* ctx, const LbRedirectAnswer& answer, RuxString** serverId,
                  RuxString** hostName, int32_t* port) {
  RuxString* id = nullptr;
  RuxString* host = nullptr;
  Status status = newStringOf(ctx, answer.serverId, answer.serverIdLength, &id);
  if (status == HQ_OK) status = newStringOf(ctx, answer.host, answer.hostLength, &host);
  if (status != HQ_OK) {
    if (id) hqRuxFreeString(ctx, id);
    return status;
  }
  *serverId = id;
  *hostName = host;
  *port = static_cast<int32_t>(answer.port);
  return HQ_OK;
}

}  // namespace

Status lbProcessorGetRedirectInstance(LbProcessor* processor, CallCtx* ctx, const RuxString* clusterId,
                                      const RuxString* resource, const RuxArray* available,
                                      RuxString** serverId, RuxString** hostName, int32_t* port) {
  LbRefreshHold walk(processor);
  if (Status status = walk.status()) return lbalgFailCall(ctx, status);
  LbCluster* cluster = lbProcessorFindCluster(processor, clusterId);
  walk.release();
  if (!cluster) return lbLookupNotFound(processor, ctx, clusterId);
  LbListBlock candidates(processor, available ? available->count : 0);
  if (Status status = listCandidates(processor, ctx, cluster, available, &candidates)) return status;
  LbRequestParams request;
  if (resource) {
    request.resource = resource->text();
    request.resourceLength = resource->units();
  }
  // Only the hatcher that decides counts the client as waiting: a child's parent does.
  const bool deciding = cluster->parentPeer == nullptr;
  if (deciding) cluster->waitingClients.add(1);
  LbRedirectAnswer answer;
  Status status = lbClusterChooseInstance(processor, ctx->sink, cluster, resource ? &request : nullptr,
                                          candidates.first(), nullptr, &answer);
  if (deciding) cluster->waitingClients.add(-1);
  if (status != HQ_OK) return lbalgFailCall(ctx, status);
  return answerCall(ctx, answer, serverId, hostName, port);
}

}  // namespace hq
