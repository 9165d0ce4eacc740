// The candidate instances of a cluster: those of the servers the caller may read whose SVID is the
// one asked for (or who have none when none is asked for).
#include <cstdint>

#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/placement/lb_choose_or_launch.h"
#include "balancer/processor/placement/lb_placement.h"
#include "balancer/processor/placement/lb_server_instances.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// The cluster's server names ("KvtOBJ:ServerComponent/" + id, the servers' own `uri` strings) in
// server order, made once and kept in `serverNameCache` for the life of the cluster, which frees
// the block.
struct ServerNames {
  uint64_t count;
  RuxString* names[1];
};

uint64_t namesBytes(uint64_t count) {
  return sizeof(ServerNames) + sizeof(RuxString*) * (count ? count - 1 : 0);
}

// The cached names, made and installed by compare-and-exchange when there are none yet; two
// threads making them at once keep the first one installed.
Status serverNames(LbCluster* cluster, const ServerNames** out) {
  MemPool* pool = cluster->processor->pool;
  if (int64_t cached = cluster->serverNameCache.get()) {
    *out = reinterpret_cast<const ServerNames*>(cached);
    return HQ_OK;
  }
  const auto count = static_cast<uint64_t>(cluster->servers.count);
  auto* made = static_cast<ServerNames*>(pool->hqPoolAlloc(namesBytes(count), HQ_POOL_ZERO));
  if (!made) return HQ_E_NOMEM;
  made->count = count;
  for (uint64_t i = 0; i < count; ++i) made->names[i] = cluster->servers[static_cast<int32_t>(i)]->uri;
  if (!cluster->serverNameCache.swap(0, reinterpret_cast<int64_t>(made))) pool->hqPoolFree(made);
  *out = reinterpret_cast<const ServerNames*>(cluster->serverNameCache.get());
  return HQ_OK;
}

// The server whose uri is name. The names come in server order, so the search starts at *from,
// just after the server found before, and wraps around: a listing costs one step per server.
LbServer* serverOfName(LbCluster* cluster, const RuxString* name, int32_t* from) {
  const int32_t count = cluster->servers.count;
  for (int32_t step = 0; step < count; ++step) {
    const int32_t at = (*from + step) % count;
    LbServer* server = cluster->servers[at];
    if (server->uri != name) continue;
    *from = (at + 1) % count;
    return server;
  }
  return nullptr;
}

// Whether the server's SVID is the one asked for, with its log lines. The SVID is printed with its
// length: the definition's copy is not terminated.
bool svidMatches(Logger* logger, const LbServer* server, const char16_t* svid, uint32_t svidLength) {
  const LbText& own = server->definition->svid;
  const RuxString* name = server->uri;
  if (!svid) {
    HQ_LOG_TEXT(logger, LOG_DEBUG, "Checking servers for empty SVID.");
    if (own.length == 0) return true;
    HQ_LOG_TEXT(logger, LOG_DEBUG, "Invalid SVID: %.*s found for server %.*s", static_cast<int>(own.length),
                own.text, lbTextUnits(name), lbTextOf(name));
    return false;
  }
  HQ_LOG_TEXT(logger, LOG_DEBUG, "Checking servers for SVID: %.*s", static_cast<int>(svidLength), svid);
  if (own.length == 0) {
    HQ_LOG_TEXT(logger, LOG_DEBUG, "No SVID found for server %.*s", lbTextUnits(name), lbTextOf(name));
    return false;
  }
  if (hqStrEqualNoCase16(own.text, own.length, svid, svidLength)) return true;
  HQ_LOG_TEXT(logger, LOG_DEBUG, "Invalid SVID: %.*s found for server %.*s", static_cast<int>(own.length),
              own.text, lbTextUnits(name), lbTextOf(name));
  return false;
}

bool configured(Logger* logger, const LbServer* server) {
  if (lbServerUsable(server)) return true;
  HQ_LOG_TEXT(logger, LOG_DEBUG, "Server %.*s does not have a valid configuration, skipping.",
              lbTextUnits(server->uri), lbTextOf(server->uri));
  return false;
}

// Leaves in names, and counts, those the caller may read.
Status filterByAccess(CallCtx* ctx, RuxString** names, uint32_t* count) {
  RuxAuthorization* authorization = ctx->session ? ctx->session->authorization() : nullptr;
  if (!authorization) return HQ_E_RUX_SESSION_UNAVAILABLE;
  return authorization->checkPermission(ctx, RUX_PERM_READ_METADATA, names, count);
}

Status listAccepted(LbCluster* cluster, RuxString** names, uint32_t count, const char16_t* svid,
                    uint32_t svidLength, LbListNode** list) {
  Logger* logger = cluster->processor->runtimeLogger;
  LbListNode* last = nullptr;
  int32_t from = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const LbServer* server = serverOfName(cluster, names[i], &from);
    if (!server) {
      HQ_LOG_TEXT(logger, LOG_DEBUG, "User does not have access to server %.*s", lbTextUnits(names[i]),
                  lbTextOf(names[i]));
      continue;
    }
    if (!configured(logger, server) || !svidMatches(logger, server, svid, svidLength)) continue;
    if (Status status = lbServerAppendInstances(cluster, server, list, &last)) return status;
  }
  return HQ_OK;
}

}  // namespace

Status lbClusterListCandidatesHeld(LbCluster* cluster, const char16_t* svid, uint32_t svidLength,
                                   LbListNode** out) {
  *out = nullptr;
  LbProcessor* processor = cluster->processor;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();

  const ServerNames* cached = nullptr;
  if (Status status = serverNames(cluster, &cached)) return status;
  auto count = static_cast<uint32_t>(cached->count);
  auto** names = static_cast<RuxString**>(processor->pool->hqPoolAlloc(sizeof(RuxString*) * (count ? count : 1), 0));
  if (!names) return HQ_E_NOMEM;
  for (uint32_t i = 0; i < count; ++i) names[i] = cached->names[i];

  Status status = HQ_OK;
  const LogicalServerDef* logical = cluster->definition;
  if (logical && logical->usesServerAccessSecurity) status = filterByAccess(bound.get(), names, &count);
  LbListNode* list = nullptr;
  if (status == HQ_OK) status = listAccepted(cluster, names, count, svid, svidLength, &list);
  processor->pool->hqPoolFree(names);
  if (status != HQ_OK) {
    lbalgListFree(processor, list);
    return status;
  }
  *out = list;
  return HQ_OK;
}

Status lbClusterListCandidateServers(LbCluster* cluster, const char16_t* svid, uint32_t svidLength,
                                     LbListNode** out) {
  *out = nullptr;
  LbSharedClusterLock held(cluster);
  if (held.status() != HQ_OK) return held.status();
  return lbClusterListCandidatesHeld(cluster, svid, svidLength, out);
}

}  // namespace hq
