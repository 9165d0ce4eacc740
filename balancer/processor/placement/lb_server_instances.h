// What the candidate listing and the core's server names both need of a cluster's servers: the
// cluster lock held shared around a reading, whether a server may take clients, and its instances.
#pragma once

#include "balancer/model/records/lb_records.h"
#include "balancer/model/lb_server.h"
#include "hq/status.h"

namespace hq {

// Holds the cluster lock shared unless the calling task holds it already (a placement in progress).
class LbSharedClusterLock {
 public:
  explicit LbSharedClusterLock(LbCluster* cluster);
  ~LbSharedClusterLock();
  LbSharedClusterLock(const LbSharedClusterLock&) = delete;
  LbSharedClusterLock& operator=(const LbSharedClusterLock&) = delete;
  Status status() const { return status_; }

 private:
  LbCluster* cluster_;
  Status status_ = HQ_OK;
  bool held_ = false;
};

// Whether the server's definition copy is valid and its logical server (if any) usable.
bool lbServerUsable(const LbServer* server);

// Appends every instance of the server's balanced endpoints to the list (its first and its last
// node), in endpoint and instance order: the Bridge endpoint's alone unless the cluster balances
// MultiBridge endpoints.
Status lbServerAppendInstances(LbCluster* cluster, const LbServer* server, LbListNode** first, LbListNode** last);

}  // namespace hq
