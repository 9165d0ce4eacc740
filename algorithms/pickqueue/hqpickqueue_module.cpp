// Entry of the module hqpickqueue: the message-queue polling algorithm.
#include "algorithms/frame/lb_algorithm_module.h"
#include "algorithms/pickqueue/mq_algorithm.h"

namespace hq {
namespace {

// Pairs the polling algorithm's description in kModule with the class LbMessageQueuePolling
// through lbalgModuleEntry.
constexpr LbAlgorithmModule kModule{u"Message Queue Polling",
                                    {'M', 'Q', 'P', ' '},
                                    LBALG_PRESTART | LBALG_POLLING,
                                    u"Rux.LoadBalancing.Algorithm.MQPolling",
                                    {1, 0, 1}};

}  // namespace
}  // namespace hq

// Default visibility exports the symbol even from a build that hides symbols; C linkage keeps its
// name unmangled.
extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqpickqueue(hq::ExtContext* context) {
  return hq::lbalgModuleEntry<hq::LbMessageQueuePolling>(context, hq::kModule);
}
