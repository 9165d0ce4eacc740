// Steps the loaders share: what a load holds while it runs, the peers of one server of a cluster being loaded, and the end of a
// load (no cluster at all, or the publication of the loaded clusters' properties).
#pragma once

#include "balancer/model/loading/lb_meta_query_run.h"
#include "balancer/model/records/lb_records.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/call_ctx.h"
#include "hq/rux.h"
#include "hq/status.h"
#include "runtime/rux/session_bind.h"

namespace hq {

// Peer object "Hatcher": one peer per host and machine the server shares with it, and one per
// grid machine; peer object "Server": one per machine of the server. The first failure ends it.
Status lbLoadServerPeers(LbProcessor* processor, LbCluster* cluster, LbServer* server);

// After the last definition: LB_E_CLUSTER_EMPTY when the processor has no cluster; with an
// administration object, the publication of the loaded clusters' properties; else `last`, the
// status the last definition left.
Status lbLoadFinish(LbProcessor* processor, CallCtx* ctx, LbArray<LbCluster>& loaded, Status last);

// What a loader holds while it runs, given back on every exit: the bound context, the
// processor's hold of the result set and the list of the clusters it loaded.
class LbLoadRun {
 public:
  explicit LbLoadRun(LbProcessor* processor)
      : processor_(processor), cell_{processor->sessionFactory, processor->pool}, ctx_(&cell_) {}
  ~LbLoadRun() {
    loaded.free(processor_->pool);
    if (ownsSet) lbMetaResultsFree(processor_);
    processor_->loadResultSet = nullptr;
    processor_->loadResultCount = 0;
  }
  LbLoadRun(const LbLoadRun&) = delete;
  LbLoadRun& operator=(const LbLoadRun&) = delete;

  Status status() const { return ctx_.status(); }
  CallCtx* ctx() const { return ctx_.get(); }
  // The end of one definition's load, whose result is `load`: the cluster joins the loaded ones,
  // or it goes and its definition is left unusable. HQ_E_NOMEM when the whole load must end.
  Status keep(LogicalServerDef* def, LbCluster* cluster, Status load) {
    if (load == HQ_OK) return loaded.append(processor_->pool, cluster);
    def->usable = 0;
    cluster->destroy();
    return load == HQ_E_NOMEM ? HQ_E_NOMEM : HQ_OK;
  }
  bool ownsSet = false;  // the set is the query's, not the hatcher's
  LbArray<LbCluster> loaded;

 private:
  LbProcessor* processor_;
  RuxFactoryCell cell_;
  BoundCallCtx ctx_;
};

}  // namespace hq
