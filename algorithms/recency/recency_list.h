// The recency list of a cluster: made at the cluster's start, changed under its listLock held
// exclusively, freed at teardown.
#pragma once

#include "algorithms/recency/recency_algorithm.h"
#include "hq/status.h"

namespace hq {

// Makes the list anew from the cluster's instance list, in its order. HQ_E_NOMEM leaves the list
// empty.
Status recencyBuildList(RecencyCluster* cluster);

// Moves the instance's node to the head (toHead) or the tail; an instance without a node, or one
// already there, stays.
Status recencyMove(RecencyCluster* cluster, const LbConnInst* instance, bool toHead);

// Unlinks and frees the instance's node, when it has one.
Status recencyUnlink(RecencyCluster* cluster, const LbConnInst* instance);

// Frees every node; the caller holds the list alone (teardown).
void recencyFreeList(RecencyCluster* cluster);

}  // namespace hq
