// Entry of the module hqpickoldest: the least-recently-used algorithm (algorithms/recency).
#include "algorithms/frame/lb_algorithm_module.h"
#include "algorithms/recency/recency_algorithm.h"

namespace hq {
namespace {

// Describes the least-recently-used algorithm in kModule and hands it, with the class
// LbLeastRecentlyUsed, to lbalgModuleEntry.
constexpr LbAlgorithmModule kModule{u"Least Recently Used",
                                    {'L', 'R', 'U', ' '},
                                    LBALG_SERVER_DATA,
                                    u"Rux.LoadBalancing.Algorithm.LeastRecentlyUsed",
                                    {1, 0, 0}};

}  // namespace
}  // namespace hq

// C linkage keeps the exported name unmangled, so it can be looked up as plain hqpickoldest.
extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqpickoldest(hq::ExtContext* context) {
  return hq::lbalgModuleEntry<hq::LbLeastRecentlyUsed>(context, hq::kModule);
}
