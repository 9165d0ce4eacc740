// Entry of the module hqpickgrid: the grid algorithm. It needs the grid extension hqegrid from its
// start; without it the module makes nothing and the cluster is refused. Its slots keep the
// frame's defaults until the algorithm itself is built.
#include "algorithms/frame/lb_algorithm_module.h"
#include "hq/kernel.h"

namespace hq {
namespace {

class GridAlgorithm final : public LbAlgorithm {
 public:
  // The per-machine records and hqegrid go before the object.
  void destroy() override {
    for (int32_t i = 0; i < aliasDataCount; ++i) aliasData[i]->destroy(aliasData[i]);
    if (aliasData) processor->pool->hqPoolFree(aliasData);
    aliasData = nullptr;
    aliasDataCount = 0;
    if (gridExtension) gridExtension->release();
    gridExtension = nullptr;
    LbAlgorithm::destroy();
  }

  ExtModuleHeader* gridExtension = nullptr;
  LbAliasData** aliasData = nullptr;
  int32_t aliasDataCount = 0;
};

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
  algorithm->gridExtension = context->kernel->hqExtLoad(u"hqegrid", 7, context->sink);
  if (algorithm->gridExtension) return algorithm;
  hq::lbalgPostEntryFailure(context, hq::LB_E_GRID_EXT_MISSING);
  algorithm->destroy();
  return nullptr;
}
