// Entry of the module hqpickgrid: the grid algorithm. It needs the grid extension hqegrid from its
// start; without it the module makes nothing and the cluster is refused.
#include "algorithms/frame/lb_algorithm_module.h"
#include "algorithms/pickgrid/grid_algorithm.h"
#include "hq/kernel.h"

namespace hq {
namespace {

constexpr LbAlgorithmModule kModule{u"LSF",
                                    {'G', 'R', 'I', 'D'},
                                    LBALG_SERVER_DATA | LBALG_ALIAS_DATA | LBALG_CHOOSE_BY_REQUEST,
                                    u"Rux.LoadBalancing.Algorithm.GRID",
                                    {1, 0, 0}};

}  // namespace
}  // namespace hq

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqpickgrid(hq::ExtContext* context) {
  hq::GridAlgorithm* algorithm = hq::lbalgModuleEntry<hq::GridAlgorithm>(context, hq::kModule);
  if (!algorithm) return nullptr;
  algorithm->gridExtension = static_cast<hq::GridExtension*>(context->kernel->hqExtLoad(u"hqegrid", 7, context->sink));
  if (algorithm->gridExtension) return algorithm;
  hq::lbalgPostEntryFailure(context, hq::LB_E_GRID_EXT_MISSING);
  algorithm->destroy();
  return nullptr;
}
