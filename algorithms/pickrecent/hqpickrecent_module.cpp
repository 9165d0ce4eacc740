// Entry of the module hqpickrecent: the most-recently-used algorithm. Its slots keep the frame's
// defaults until the algorithm itself is built.
#include "algorithms/frame/lb_algorithm_module.h"

namespace hq {
namespace {

class MostRecentlyUsed final : public LbAlgorithm {};

constexpr LbAlgorithmModule kModule{u"Most Recently Used",
                                    {'M', 'R', 'U', ' '},
                                    LBALG_SERVER_DATA,
                                    u"Rux.LoadBalancing.Algorithm.MostRecentlyUsed",
                                    {1, 0, 0}};

}  // namespace
}  // namespace hq

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqpickrecent(hq::ExtContext* context) {
  return hq::lbalgModuleEntry<hq::MostRecentlyUsed>(context, hq::kModule);
}
