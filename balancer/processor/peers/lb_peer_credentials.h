// The credentials a hatcher binds another peer of a cluster with: with trusted peers its own
// login when it has one; otherwise, when clusters came from the metadata server, the cluster's
// login from there; else none. The text is wiped and freed when the holder goes.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"

namespace hq {

struct LbPeerCredentials {
  explicit LbPeerCredentials(LbProcessor* owner) : processor(owner) {}
  ~LbPeerCredentials();
  LbPeerCredentials(const LbPeerCredentials&) = delete;
  LbPeerCredentials& operator=(const LbPeerCredentials&) = delete;

  LbProcessor* processor;
  char16_t* text = nullptr;
  uint32_t length = 0;
};

// Fills *out for binding a peer of cluster; fails only when the cluster's login is needed and
// cannot be had.
Status lbPeerBuildCredentials(LbProcessor* processor, CallCtx* ctx, const LbCluster* cluster,
                              LbPeerCredentials* out);

}  // namespace hq
