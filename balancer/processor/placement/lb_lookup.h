// Finding a connection instance by its key: the endpoint id, "_!", the peer's name (or published
// name), and for a process instance "_#" and the process UUID as 36-unit text. Comparisons ignore
// case. The lookups take no lock: the caller holds what keeps the lists still (the cluster lock for
// one cluster's instances, the refresh lock for the processor's clusters).
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "balancer/processor/placement/lb_instance_index.h"
#include "hq/rux_data.h"

namespace hq {

LbInstanceKey lbSplitInstanceKey(const char16_t* key, uint64_t length);

// The text is the part, without regard to case.
bool lbKeyPartEquals(const RuxString* text, LbKeyPart part);
// The instance's endpoint id and its peer's name or published name are the key's.
bool lbInstanceKeyMatches(const LbConnInst* instance, const LbInstanceKey& key);
// The instance itself, or the process instance under it that the key's process part names (null
// when that is not registered).
LbConnInst* lbInstanceKeyResolve(LbConnInst* instance, const LbInstanceKey& key);

// A name that no cluster or instance of the request answers to: logged at ERROR, and the call
// fails with HQ_E_INVALID_ARG.
Status lbLookupNotFound(LbProcessor* processor, CallCtx* ctx, const RuxString* name);

// The connection instance a split key names, whatever its process part, in every cluster in load
// order. The caller holds the refresh lock (lb_refresh_hold.h).
LbConnInst* lbProcessorFindConnection(LbProcessor* processor, const LbInstanceKey& key);

// In one cluster, or in every cluster in load order when cluster is null (the caller then holds
// the refresh lock), among the balanced instances. Null when nothing matches, when the key has no
// "_!" or no peer part, or when its process part is not registered under the instance found.
LbConnInst* lbProcessorFindConnInst(LbProcessor* processor, LbCluster* cluster, const char16_t* key,
                                    uint64_t keyLength);
inline LbConnInst* lbProcessorFindConnInst(LbProcessor* processor, LbCluster* cluster,
                                           const RuxString* key) {
  return key ? lbProcessorFindConnInst(processor, cluster, key->text(), key->units()) : nullptr;
}

// Among one server's endpoints, MultiBridge ones before the Bridge endpoint; through the cluster
// when its logical server launches on the grid. Null also when the server's definition is not
// valid or its logical server not usable.
LbConnInst* lbFindConnInst(LbProcessor* processor, LbServer* server, const char16_t* key,
                           uint64_t keyLength);

// Logs every cluster's summary and its instances on the initialization logger (the start does it
// once the clusters are loaded).
void lbProcessorLogClusters(LbProcessor* processor);
// The same for one cluster, under its lock held shared (a cluster made again by a refresh).
void lbClusterLogSummary(LbProcessor* processor, LbCluster* cluster);

}  // namespace hq
