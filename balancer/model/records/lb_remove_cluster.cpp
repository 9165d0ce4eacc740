// A cluster leaves the processor's list when it is destroyed; the list keeps its load order.
#include "balancer/model/loading/lb_loading.h"

namespace hq {

Status lbProcessorRemoveCluster(LbProcessor* processor, LbCluster* cluster) {
  LbArray<LbCluster>& clusters = processor->clusters;
  if (clusters.count == 1 && clusters[0] == cluster) {
    clusters.free(processor->pool);
    lbProcessorNoteClusters(processor);
    return HQ_OK;
  }
  if (!clusters.remove(cluster)) return HQ_OK;
  lbProcessorNoteClusters(processor);
  // Shrinking cannot lose an entry: a pool that refuses leaves the larger block in place.
  auto** shrunk = static_cast<LbCluster**>(
      processor->pool->hqPoolRealloc(clusters.items, sizeof(LbCluster*) * clusters.count, 0));
  if (!shrunk) return HQ_E_NOMEM;
  clusters.items = shrunk;
  return HQ_OK;
}

}  // namespace hq
