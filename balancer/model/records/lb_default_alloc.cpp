// The default allocators: what an algorithm's empty allocation slot stands for.
#include "algorithms/frame/lb_algorithm.h"

namespace hq {

LbCluster* lbDefaultClusterAlloc(LbAlgorithm* algorithm) {
  return lbPoolNew<LbCluster>(algorithm->processor->pool);
}

LbServer* lbDefaultServerAlloc(LbAlgorithm* algorithm) {
  return lbPoolNew<LbServer>(algorithm->processor->pool);
}

LbEndpoint* lbDefaultEndpointAlloc(LbAlgorithm* algorithm) {
  return lbPoolNew<LbEndpoint>(algorithm->processor->pool);
}

LbConnInst* lbDefaultConnInstAlloc(LbAlgorithm* algorithm) {
  return lbPoolNew<LbConnInst>(algorithm->processor->pool);
}

}  // namespace hq
