// The most- and least-recently-used balancing algorithms (modules hqpickrecent and hqpickoldest):
// one code, one difference. Both keep the cluster's balanced instances in a recency list and
// choose the first available instance from its head; the most-recently-used algorithm moves a
// used instance to the head and, when the chosen instance is full and the cluster has children,
// spreads the client to the instance with the fewest processes; the least-recently-used one moves
// a used instance to the tail and never spreads. Both publish three server properties
// (MaximumServers, MinimumServers, RecycleActivationLimit) and recycle an instance whose clients
// reach its server's RecycleActivationLimit.
#pragma once

#include <cstdint>

#include "algorithms/frame/lb_algorithm.h"

namespace hq {

class HostLock;

// One node of a cluster's recency list.
struct RecencyNode {
  LbConnInst* instance;
  RecencyNode* next;
  RecencyNode* prev;
};

// The cluster with its recency list: one node per balanced instance the cluster had when it
// started, in the cluster's instance order; instances made later (process instances) have none,
// so they are never chosen by the walk and never moved. Nodes are found by walking, never through
// the instance, so an instance the algorithm did not allocate is safe too.
struct RecencyCluster : LbCluster {
  RecencyNode* listHead = nullptr;
  RecencyNode* listTail = nullptr;
  HostLock* listLock = nullptr;  // shared while walking, exclusive while the list changes
};

// Property bits of RecencyServer::propertiesSet.
inline constexpr uint8_t RECENCY_SET_MAXIMUM = 1;
inline constexpr uint8_t RECENCY_SET_MINIMUM = 2;
inline constexpr uint8_t RECENCY_SET_RECYCLE = 4;

struct RecencyServer : LbServer {
  int32_t maximumServers = -1;         // the most clients an instance may hold; negative: no limit
  int32_t recycleActivationLimit = 0;  // clients after which an instance is recycled; 0 or less: never
  // The properties the metadata gave, whose items are published once the server is settled.
  uint8_t propertiesSet = 0;
  LbStatItem maximumServersItem{}, minimumServersItem{}, recycleLimitItem{};
};

class RecencyAlgorithm : public LbAlgorithm {
 public:
  Status notify(LbCluster* cluster, LbConnInst* instance, uint32_t code, const void* data) override;
  LbCluster* allocCluster(CallCtx* ctx, StatusSink* sink, TypedOptionGroup* object) override;
  // Unlinks the instance's node, should a balanced instance leave before its cluster.
  Status releaseConnInst(LbConnInst* instance) override;
  Status formatServerData(CallCtx* ctx, const void* data, RuxString** text) override;
  Status clusterTeardown(CallCtx* ctx, LbCluster* cluster) override;
  Status chooseConnInst(LbCluster* cluster, LbListNode* candidates, LbConnInst** chosen) override;
  LbServer* allocServer() override;
  Status setServerProperty(CallCtx* ctx, const TypedOption* property, LbServer* server) override;
  Status clusterStart(LbCluster* cluster) override;
  Status recountCapacity(LbCluster* cluster) override;

  // 1: most recently used (a used instance goes to the head; spreading); 0: least recently used.
  uint8_t mostRecent = 0;

 protected:
  ~RecencyAlgorithm() = default;
};

class LbMostRecentlyUsed final : public RecencyAlgorithm {
 public:
  LbMostRecentlyUsed() { mostRecent = 1; }
};

class LbLeastRecentlyUsed final : public RecencyAlgorithm {};

}  // namespace hq
