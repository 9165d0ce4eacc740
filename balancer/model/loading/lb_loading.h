// Cluster loading: the metadata keyword table, the two query texts, the three loaders the
// processor's start chooses by load mode, the server load of one cluster, the single-component
// queries of a cluster refresh, and the removal of a cluster from the processor's list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "balancer/model/loading/lb_keyword_ids.h"
#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/status.h"
#include "hq/status_sink.h"
#include "runtime/options/keyword_table.h"

namespace hq {

class LbAlgorithm;
struct LbStartConfig;
struct LogicalServerDef;

// The vocabulary every metadata answer of the processor is read with.
extern const KeywordRow lbMetaKeywordTable[];
inline constexpr int32_t LB_META_KEYWORD_COUNT = 111;

// Keyword ids the loaders read besides those of the constructors (lb_keyword_ids.h).
inline constexpr uint32_t LB_KEY_CLASS_IDENTIFIER = 10;
inline constexpr uint32_t LB_KEY_OPERATOR_PASSWORD = 16;
inline constexpr uint32_t LB_KEY_SERVER = 18;  // also the group kind of a server component
inline constexpr uint32_t LB_KEY_SERVER_REF_ID = 19;
inline constexpr uint32_t LB_KEY_LOGICAL_SERVER = 35;  // also the group kind of a logical server
inline constexpr uint32_t LB_KEY_BALANCING_ALGORITHM = 39;
inline constexpr uint32_t LB_KEY_ZELQ_TRANSPORT = 82;
inline constexpr uint32_t LB_KEY_LB_CLUSTER_TIMEOUT = 84;
inline constexpr uint32_t LB_KEY_PEER_OBJECT = 86;
inline constexpr uint32_t LB_KEY_MULTIBRIDGE_REQUIRED = 101;

// The object types of the two queries.
inline constexpr char16_t LB_META_TYPE_LOGICAL_SERVER[] = u"LogicalServer";
inline constexpr char16_t LB_META_TYPE_SERVER_COMPONENT[] = u"ServerComponent";

// An id goes into a search expression as it stands, so one holding ' " < & or ] (which would
// change the expression) is refused before any query is built.
bool lbMetaIdIsSafe(std::u16string_view id);

// Query 1, the load-balanced logical servers of the ids, and query 2, one component by id,
// exactly as sent. The ids must be safe.
std::u16string lbMetaClustersQuery(const std::u16string_view* ids, size_t count);
std::u16string lbMetaComponentQuery(std::u16string_view id);

// An algorithm module name from metadata, lower-cased in place: true when it is a plain module
// name the kernel's loader resolves inside the module folder (^hq[a-z0-9]{1,30}$).
bool lbAlgorithmNameLower(char16_t* name, uint64_t length);
// Loads the algorithm module of a name lbAlgorithmNameLower accepted and lets it check itself:
// LB_E_CLUSTER_LOAD when it cannot be loaded, LB_E_ALGORITHM_REFUSED when its checkLoaded slot
// refuses (the module is released again).
Status lbAlgorithmLoad(LbProcessor* processor, StatusSink* sink, const char16_t* name,
                       uint64_t length, LbAlgorithm** out);

// The loaders of the processor's start, by load mode: 1 asks the metadata server for the
// clusters of the definitions, 2 reads the result set of the start record, 5 makes one polling
// cluster per definition from the start record's set (its server's object, found by the
// server's id, and a hatcher object). Only definitions marked load-balanced are clusters. A
// definition whose cluster cannot be made has its usable flag cleared and the others still
// load; LB_E_CLUSTER_EMPTY when none loaded.
Status lbLoadClustersById(LbProcessor* processor, StatusSink* sink, uint32_t count,
                          LogicalServerDef** defs);
Status lbLoadClustersFromXml(LbProcessor* processor, StatusSink* sink, const LbStartConfig* start,
                             uint32_t count, LogicalServerDef** defs);
Status lbLoadMQPollingClusters(LbProcessor* processor, StatusSink* sink,
                               const LbStartConfig* start, uint32_t count,
                               LogicalServerDef** defs);

// Applies the cluster's metadata object (cluster->loaderContext) to a new cluster and builds its
// servers, peers and connection instances, then starts the algorithm.
Status lbClusterLoadServers(LbProcessor* processor, CallCtx* ctx, StatusSink* sink,
                            LbCluster* cluster);

// The refresh's queries of one component: the server of that id added to the cluster (*server
// null and HQ_OK when the answer holds none), and the hatcher definition of that id found or made
// for the server (*host null and HQ_OK when the answer holds none).
Status lbMetaQueryServerComponent(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster,
                                  const char16_t* id, uint64_t idLength, LbServer** server);
Status lbMetaLoadServerComponent(LbProcessor* processor, CallCtx* ctx, LbServer* server,
                                 const char16_t* id, uint64_t idLength, LbHost** host);

// The connection instances of a peer for the server's Bridge endpoint, then its MultiBridge
// endpoints; the first failure ends it.
Status lbServerCreateConnInsts(LbProcessor* processor, LbPeer* peer, LbServer* server);

// Takes the cluster out of the processor's list (by identity); a cluster not in it leaves the
// list unchanged.
Status lbProcessorRemoveCluster(LbProcessor* processor, LbCluster* cluster);

}  // namespace hq
