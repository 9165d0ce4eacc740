// The release of a server: everything it owns, and its place in its hosts.
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/lifecycle/lb_teardown.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "hq/host_map.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {

namespace {

// The hatcher's definitions keep no link to a server that is gone.
void dropBackLinks(LbServer* server) {
  // A server without a cluster, or a cluster without a definition, has no links to drop, and the
  // loop does not run.
  LogicalServerDef* logical = server->cluster ? server->cluster->definition : nullptr;
  for (int32_t i = 0; logical && i < logical->serverCount; ++i)
    if (logical->servers[i] && logical->servers[i]->lbServer == server) logical->servers[i]->lbServer = nullptr;
}

}  // namespace

Status lbServerDestroy(LbServer* server) {
  LbProcessor* processor = server->processor;
  MemPool* pool = processor->pool;
  RuxFactoryCell cell{processor->sessionFactory, pool};
  BoundCallCtx bound(&cell);
  // The context is bound before anything is released, so a failed bind returns with the server
  // untouched.
  if (bound.status() != HQ_OK) return bound.status();
  CallCtx* ctx = bound.get();
  dropBackLinks(server);
  lbServerDefCopyFree(server->definition);
  server->definition = nullptr;
  lbPoolTextFree(pool, &server->userId);
  lbPoolTextFree(pool, &server->password);
  // The items are members of the server, so they are withdrawn before its memory goes.
  for (LbStatItem* item : {&server->startSizeItem, &server->launchTimeoutItem, &server->idleTimeoutItem})
    lbalgWithdrawItem(processor, ctx, LB_ITEM_INFORMATION, item, true, server);
  // Hosts are popped from the back, and the count drops before the call, so the server no longer
  // lists a host while that host lets go of it.
  while (server->hosts.count > 0) {
    LbHost* host = server->hosts[server->hosts.count - 1];
    --server->hosts.count;
    lbHostRemoveServer(host, server);
  }
  server->hosts.free(pool);
  if (server->remoteProperties) server->remoteProperties->release();
  server->remoteProperties = nullptr;
  server->machines.free(pool);
  server->gridMachines.free(pool);
  if (server->bridgeEndpoint) lbEndpointDestroy(server->bridgeEndpoint);
  server->bridgeEndpoint = nullptr;
  // The array's block is freed only after this loop, which still reads the endpoints from it.
  for (LbEndpoint* endpoint : server->endpoints) lbEndpointDestroy(endpoint);
  server->endpoints.free(pool);
  // Both strings are released through the bound context, not the pool as the texts above are, so
  // the binding has to last until here.
  lbRuxStringFree(ctx, &server->id);
  lbRuxStringFree(ctx, &server->uri);
  server->skipNextClientOut.clear();
  lbPoolDelete(pool, server);
  return HQ_OK;
}

}  // namespace hq
