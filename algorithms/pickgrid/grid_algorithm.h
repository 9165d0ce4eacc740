// The grid balancing algorithm (module hqpickgrid, "LSF"): clusters whose servers run on hosts of a
// grid workload manager, reached through the grid extension hqegrid. A request goes, per cluster,
// one of four ways: a plain host choice when the logical server is not grid-launched, a
// user-to-host affinity when its servers keep users on one host, a pooled choice driven by the
// process counters of each instance, or a job-slot choice that asks the grid which hosts can take
// work. The grid orders the candidate hosts, asked with the cluster lock let go; when no grid
// answers within the cluster's LSFTimeout, the hosts are taken in a random order instead.
#pragma once

#include <atomic>
#include <cstdint>

#include "algorithms/frame/lb_algorithm.h"
#include "hq/hqegrid.h"

namespace hq {

class HostMap;

// The cluster keyword LSFTimeout: the bound, in milliseconds, of one grid host query.
inline constexpr uint32_t GRID_KEY_LSF_TIMEOUT = 108;
// The kind word of the grid's per-machine records.
inline constexpr uint32_t GRID_RECORD_KIND = 3157;

// How many users the grid clusters of this processor map to one machine. The record belongs to
// its machine and lives as long as the machine (the processor's teardown), whichever grid cluster
// made it, so a cluster torn down never takes it from the others.
struct GridAliasData : LbAliasData {
  uint32_t tag = LB_RECORD_TAG;
  LbMachine* machine = nullptr;
  std::atomic<int64_t> userCount{0};
  uint32_t kind = GRID_RECORD_KIND;
};

// A user's host: the instance the user was first sent to, held while the user has clients there.
struct GridUserEntry {
  uint32_t tag = LB_RECORD_TAG;
  LbProcessor* processor = nullptr;
  const LbAlgorithm* algorithm = nullptr;  // whose per-machine records count the user
  LbText user;                             // terminated
  LbConnInst* instance = nullptr;
  std::atomic<int32_t> references{0};
};

class GridCluster : public LbCluster {
 public:
  // What the grid extension read of the application server; its texts stay the extension's until
  // the teardown frees the block.
  GridInfo parsed;
  uint8_t parsedValid = 0;
  // Every host query's session parameters: the texts of `parsed`, bound by LSFTimeout.
  GridSessionRequest session;
  // The host sessions the cluster's queries are asked on, without and with "ignoreFull=1": each
  // opened by the first query that needs it and kept until the teardown, since a session's
  // listing of the grid stays fresh only while it is asked (null: not opened, or no grid was
  // reachable then and the next query tries again). Queries run outside the cluster lock.
  std::atomic<GridSession*> hostSessions[2] = {};
  uint32_t lsfTimeoutMs = 0;  // 0: the grid settings' own bound
  uint8_t useGrid = 0;        // the logical server is grid-launched
  HostMap* userMap = nullptr;  // "GridClusterLauncherMap": user name -> GridUserEntry
};

class GridServer : public LbServer {
 public:
  // LBMaxServers: the most processes a pooled instance may run; negative (no LBMaxServers): no
  // limit.
  int32_t maxProcesses = -1;
};

// The process counters of a pooled instance, changed by notify on the report threads while a
// choice reads them under the cluster lock.
struct GridConnInst : LbConnInst {
  std::atomic<uint32_t> starting{0};
  std::atomic<uint32_t> inuse{0};
  std::atomic<uint32_t> avail{0};
  std::atomic<uint32_t> ready{0};
};

class GridAlgorithm final : public LbAlgorithm {
 public:
  // Releases hqegrid. The per-machine records stay with their machines.
  void destroy() override;

  Status notify(LbCluster* cluster, LbConnInst* instance, uint32_t code, const void* data) override;
  LbCluster* allocCluster(CallCtx* ctx, StatusSink* sink, TypedOptionGroup* object) override;
  Status setClusterProperty(CallCtx* ctx, const TypedOption* property, LbCluster* cluster) override;
  LbConnInst* allocConnInst() override;
  Status formatServerData(CallCtx* ctx, const void* data, RuxString** text) override;
  Status clusterTeardown(CallCtx* ctx, LbCluster* cluster) override;
  Status chooseConnInst(LbCluster* cluster, LbListNode* candidates, LbConnInst** chosen) override;
  LbServer* allocServer() override;
  Status setServerProperty(CallCtx* ctx, const TypedOption* property, LbServer* server) override;
  Status clusterStart(LbCluster* cluster) override;
  LbAliasData* allocAliasData(LbMachine* machine) override;
  Status chooseConnInstByRequest(LbCluster* cluster, const LbRequestParams* request, LbListNode* candidates,
                                 LbConnInst** chosen) override;

  GridExtension* gridExtension = nullptr;
  // The state of the random host order; read and written under the cluster lock, by the choice.
  uint32_t randomState = 0;
};

}  // namespace hq
