// Entry of the module hqpickoldest: the least-recently-used algorithm. Its slots keep the frame's
// defaults until the algorithm itself is built.
#include "algorithms/frame/lb_algorithm_module.h"

namespace hq {
namespace {

class LeastRecentlyUsed final : public LbAlgorithm {};

constexpr LbAlgorithmModule kModule{u"Least Recently Used",
                                    {'L', 'R', 'U', ' '},
                                    LBALG_SERVER_DATA,
                                    u"Rux.LoadBalancing.Algorithm.LeastRecentlyUsed",
                                    {1, 0, 0}};

}  // namespace
}  // namespace hq

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqpickoldest(hq::ExtContext* context) {
  return hq::lbalgModuleEntry<hq::LeastRecentlyUsed>(context, hq::kModule);
}
