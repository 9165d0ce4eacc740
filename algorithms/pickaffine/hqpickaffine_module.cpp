// Entry of the module hqpickaffine: the resource-affinity algorithm. Its slots keep the frame's
// defaults until the algorithm itself is built.
#include "algorithms/frame/lb_algorithm_module.h"

namespace hq {
namespace {

class ResourceAffinity final : public LbAlgorithm {};

constexpr LbAlgorithmModule kModule{
    u"AFY",
    {'A', 'F', 'Y', '\0'},
    LBALG_SERVER_DATA | LBALG_PRESTART | LBALG_CHOOSE_BY_REQUEST | LBALG_PROCESS_CHOICE,
    u"Rux.LoadBalancing.Algorithm.AFY",
    {1, 0, 0}};

}  // namespace
}  // namespace hq

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqpickaffine(hq::ExtContext* context) {
  return hq::lbalgModuleEntry<hq::ResourceAffinity>(context, hq::kModule);
}
