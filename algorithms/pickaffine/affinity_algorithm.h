// The resource-affinity balancing algorithm (module hqpickaffine). Each server process works on
// one named resource, which it reports as server data; a client asking for a resource goes to the
// process that already uses it (the names compared without regard to case), and otherwise to the
// available instance that runs the fewest processes. Peers learn an instance's resource from the
// SERVERDATA and INITINFO messages, where it travels as a <Resource> element of the Data.
#pragma once

#include <cstdint>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/model/records/lb_pool_types.h"

namespace hq {

// An instance with the resource its process works on: empty until the process reports one; a
// new report replaces it. Written under the instance's lock taken with its parent's, so that a
// choice holding the parent's lock reads its processes' resources steadily.
struct AffinityConnInst : LbConnInst {
  LbText resource;
};

class LbResourceAffinity final : public LbAlgorithm {
 public:
  Status notify(LbCluster* cluster, LbConnInst* instance, uint32_t code, const void* data) override;
  LbConnInst* allocConnInst() override;
  // Frees the instance's resource text.
  Status releaseConnInst(LbConnInst* instance) override;
  Status formatServerData(CallCtx* ctx, const void* data, RuxString** text) override;
  Status formatInstanceData(CallCtx* ctx, LbConnInst* instance, RuxString** text) override;
  Status chooseConnInstByRequest(LbCluster* cluster, const LbRequestParams* request, LbListNode* candidates,
                                 LbConnInst** chosen) override;
};

// "<Resource>name</Resource>", the name escaped as element content, as a runtime string of ctx
// (*text). LB_E_RESOURCE_TOO_LONG for a name past LB_RESOURCE_MAX_UNITS.
Status affinityResourceElement(CallCtx* ctx, const char16_t* resource, uint64_t length, RuxString** text);

}  // namespace hq
