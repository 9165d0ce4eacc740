// The algorithm module of a cluster. Its name comes from metadata and the kernel loads it by that
// name, so only a plain module name of the module folder is accepted: never a path.
#include <cstdint>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/model/loading/lb_loading.h"
#include "hq/kernel.h"
#include "runtime/frame/module_frame.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// The kernel loader's rule for module names: "hq" and 1 to 30 lower-case letters or digits.
constexpr uint64_t kNameMax = 32;

bool plainUnit(char16_t unit) { return (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9'); }

}  // namespace

bool lbAlgorithmNameLower(char16_t* name, uint64_t length) {
  if (!name) return false;
  hqStrLower16(name, length);
  if (length < 3 || length > kNameMax || name[0] != u'h' || name[1] != u'q') return false;
  for (uint64_t i = 2; i < length; ++i)
    if (!plainUnit(name[i])) return false;
  return true;
}

Status lbAlgorithmLoad(LbProcessor* processor, StatusSink* sink, const char16_t* name,
                       uint64_t length, LbAlgorithm** out) {
  *out = nullptr;
  StatusSink* loadSink = sink ? sink : processor->statusSink;
  ExtModuleHeader* module = hqKernel->hqExtLoad(name, uint32_t(length), loadSink);
  if (!module) return LB_E_CLUSTER_LOAD;
  auto* algorithm = static_cast<LbAlgorithm*>(module);
  if (algorithm->checkLoaded() != HQ_OK) {
    module->release();
    return LB_E_ALGORITHM_REFUSED;
  }
  *out = algorithm;
  return HQ_OK;
}

}  // namespace hq
