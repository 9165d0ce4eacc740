// The Data a server's launch time travels in to the peers: "<LaunchTime>seconds</LaunchTime>".
#include "algorithms/frame/lb_launch_time.h"
#include "algorithms/recency/recency_algorithm.h"

namespace hq {

Status RecencyAlgorithm::formatServerData(CallCtx* ctx, const void* data, RuxString** text) {
  return lbalgFormatLaunchTime(processor, ctx, data, text);
}

}  // namespace hq
