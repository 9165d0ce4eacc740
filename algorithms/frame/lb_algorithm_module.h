// The module entry every algorithm module shares: it finds the processor under the named value
// "LBPROCESSOR.HANDLE", makes the module's algorithm object in the processor's pool and gives it
// the module's name, tag, flags, logger and API version. Failures are posted to the loading
// call's sink (severity 4) and the entry returns null, so the loader refuses the cluster.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "algorithms/frame/lb_algorithm.h"
#include "hq/extension.h"

namespace hq {

// What makes one algorithm module what it is.
struct LbAlgorithmModule {
  std::u16string_view name;  // the display name, published as "LoadBalancingAlgorithm"
  char tag[4];
  uint32_t flags;
  std::u16string_view loggerName;
  uint64_t apiVersion[3];
};

// The processor the kernel holds under "LBPROCESSOR.HANDLE", or null once the lookup's status or
// LB_E_PROCESSOR_UNUSABLE (the processor's errorCode not 0) is posted.
LbProcessor* lbalgFindProcessor(ExtContext* context);
// Gives a new object the module's identity and logger; false once HQ_E_NOMEM is posted (no
// logger), the object then being the caller's to free.
bool lbalgFillAlgorithm(LbAlgorithm* algorithm, ExtContext* context, LbProcessor* processor,
                        const LbAlgorithmModule& module);
// Posts `code` with severity 4 to the loading call's sink, when it has one.
void lbalgPostEntryFailure(ExtContext* context, Status code);

// The whole entry for the algorithm class T (derived from LbAlgorithm, plain values only).
template <typename T>
T* lbalgModuleEntry(ExtContext* context, const LbAlgorithmModule& module) {
  static_assert(std::is_base_of_v<LbAlgorithm, T> && std::is_trivially_destructible_v<T>,
                "an algorithm object is freed to the pool without a destructor");
  LbProcessor* processor = lbalgFindProcessor(context);
  if (!processor) return nullptr;
  T* algorithm = lbPoolNew<T>(processor->pool);
  if (!algorithm) {
    lbalgPostEntryFailure(context, HQ_E_NOMEM);
    return nullptr;
  }
  if (!lbalgFillAlgorithm(algorithm, context, processor, module)) {
    processor->pool->hqPoolFree(algorithm);
    return nullptr;
  }
  return algorithm;
}

}  // namespace hq
