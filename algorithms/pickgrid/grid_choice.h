// The pieces the grid algorithm's four ways of choosing share: the host lists it hands the grid
// and reads back, the grid query, the choice of an instance in the grid's host order, the random
// host order for when no grid answers, and the user names a user-to-host affinity goes by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "algorithms/pickgrid/grid_algorithm.h"
#include "hq/host_map.h"

namespace hq {

// Host names in the order they were added, each once (names compare without case).
class GridHostList {
 public:
  void add(std::u16string_view name);
  // The names at ",".
  static GridHostList split(std::u16string_view joined);
  bool empty() const { return names_.empty(); }
  size_t size() const { return names_.size(); }
  const std::vector<std::u16string>& names() const { return names_; }
  // The names joined by ",".
  std::u16string joined() const;

 private:
  std::vector<std::u16string> names_;
};

// The next value of the Lehmer generator x := x * 397204094 mod (2^31 - 1). A state of 0 is first
// seeded from the clock (seconds * 100), reduced below 2^31 - 1 and never 0.
uint32_t lsfRandom(uint32_t* state);

// The hosts in a random order: each pick is lsfRandom modulo the hosts still left, and a slot
// already taken gives way to the next free one, wrapping over all slots. Joined by ",".
std::u16string lsfRandomOrder(uint32_t* state, const GridHostList& hosts);

// The grid's answer for the candidate hosts, best first (empty: none), in *answer, asked on the
// cluster's kept session of the options ("ignoreFull=1" added when asked) with the cluster lock
// let go while the grid answers. No grid reachable within the cluster's bound, or a host query
// that fails: the random order. A failed connect is returned.
Status lsfGridQueryHosts(GridAlgorithm* algorithm, GridCluster* cluster, bool ignoreFull, const GridHostList& hosts,
                         GridHostList* answer);
// Closes the cluster's kept host sessions (its teardown: no query runs).
void lsfCloseHostSessions(GridAlgorithm* algorithm, GridCluster* cluster);

// Whether a candidate still meets what put its host on the list the grid was asked about. The
// cluster's other placements run while the grid answers, so this is read again, under the
// candidate's lock, before the candidate is chosen.
using GridStillFits = bool (*)(const LbConnInst* instance);

// The least-loaded available candidate that still fits on the first host of the answer that has
// one; with LBALG_LAUNCH_BLOCKED only running instances. A busy instance lock passes the instance
// over. LB_E_NO_HOST_FOR_REQUEST when no host yields one.
Status lsfChooseGridInstance(GridAlgorithm* algorithm, LbListNode* candidates, const GridHostList& answer,
                             GridStillFits fits, LbConnInst** chosen);

// Whether the instance may take clients (lbalgInstanceAvailable), read under the instance's lock
// (shared, waiting, with its parent).
bool gridAvailableNow(LbConnInst* instance);

// The cluster launches on the grid: its choices go through the grid (useGrid, LBALG_GRID).
void markGridLaunched(GridAlgorithm* algorithm, GridCluster* cluster);
// The cluster's servers keep a user on one host: the first server's definition says so.
bool gridUserAffinity(const LbCluster* cluster);
// The logical server is pooled and grid-launched: notify keeps the pooled counters.
bool gridPooledLaunch(const LbCluster* cluster);

// The host name of the instance's peer.
std::u16string_view gridHostOf(const LbConnInst* instance);

// Whether the instance runs on one of its server's grid machines: a grid launch goes only there,
// never to a hatcher's own machine, which the workload manager does not run.
inline bool gridNode(const LbConnInst* instance) { return instance->peer && instance->peer->grid; }

// The instance's id for log lines.
inline int gridIdLength(const LbConnInst* instance) { return instance->id ? int(instance->id->units()) : 0; }
inline const char16_t* gridIdText(const LbConnInst* instance) { return instance->id ? instance->id->text() : u""; }

// The choices by mode (the caller holds the cluster lock; a grid query lets it go meanwhile).
Status lsfChooseHost(GridAlgorithm* algorithm, GridCluster* cluster, LbListNode* candidates, LbConnInst** chosen);
Status lsfChooseByUser(GridAlgorithm* algorithm, GridCluster* cluster, const LbRequestParams* request,
                       LbListNode* candidates, LbConnInst** chosen);
Status lsfChoosePooled(GridAlgorithm* algorithm, GridCluster* cluster, LbListNode* candidates, LbConnInst** chosen);
Status lsfChooseByJobSlots(GridAlgorithm* algorithm, GridCluster* cluster, LbListNode* candidates,
                           LbConnInst** chosen);

// The user map's entry-destroy routine: the user no longer counts on its machine.
void lsfUserMapEntryFree(void* context, MapNode* node);
// The grid record of the instance's machine, or null.
GridAliasData* gridMachineRecord(const LbConnInst* instance, const LbAlgorithm* algorithm);
// Maps the user to the instance with one client, counted on its machine; an insert that fails
// leaves nothing behind and is returned.
Status gridMapUser(GridAlgorithm* algorithm, GridCluster* cluster, const std::u16string& user, LbConnInst* instance);
// One client of the user left its host; the user's entry goes with its last client.
void gridUserLeaves(GridAlgorithm* algorithm, GridCluster* cluster, const std::u16string& user);

// The calling user's name: "lbuser" when the processor establishes no identities, else the name
// of the identity in force on this thread ("user@domain", or the user alone).
Status lbalgGetUserName(LbProcessor* processor, std::u16string* user);
// The "Client.UserName" of this thread's diagnostic context; false when there is none.
bool lbalgGetClientUserName(std::u16string* user);

}  // namespace hq
