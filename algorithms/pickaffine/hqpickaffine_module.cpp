// Entry of the module hqpickaffine: the resource-affinity algorithm.
#include "algorithms/frame/lb_algorithm_module.h"
#include "algorithms/pickaffine/affinity_algorithm.h"

namespace hq {
namespace {

// LBALG_CHOOSE_BY_REQUEST matches the class, which overrides chooseConnInstByRequest and leaves
// chooseConnInst at the default that answers LB_E_NO_CHOOSER.
constexpr LbAlgorithmModule kModule{
    u"AFY",
    {'A', 'F', 'Y', '\0'},
    LBALG_SERVER_DATA | LBALG_PRESTART | LBALG_CHOOSE_BY_REQUEST | LBALG_PROCESS_CHOICE,
    u"Rux.LoadBalancing.Algorithm.AFY",
    {1, 0, 0}};

}  // namespace
}  // namespace hq

// C linkage keeps the exported symbol's name unmangled.
extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqpickaffine(hq::ExtContext* context) {
  return hq::lbalgModuleEntry<hq::LbResourceAffinity>(context, hq::kModule);
}
