// Entry of the module hqpickrecent: the most-recently-used algorithm (algorithms/recency).
#include "algorithms/frame/lb_algorithm_module.h"
#include "algorithms/recency/recency_algorithm.h"

namespace hq {
namespace {

// Passes a constant description of the algorithm to lbalgModuleEntry, which does the work of the
// entry for LbMostRecentlyUsed.
constexpr LbAlgorithmModule kModule{u"Most Recently Used",
                                    {'M', 'R', 'U', ' '},
                                    LBALG_SERVER_DATA,
                                    u"Rux.LoadBalancing.Algorithm.MostRecentlyUsed",
                                    {1, 0, 0}};

}  // namespace
}  // namespace hq

// extern "C" keeps the symbol unmangled and default visibility exports it, so it can be looked up
// by name.
extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqpickrecent(hq::ExtContext* context) {
  return hq::lbalgModuleEntry<hq::LbMostRecentlyUsed>(context, hq::kModule);
}
