// Entry of the module hqpickqueue: the message-queue polling algorithm. Its slots keep the frame's
// defaults until the algorithm itself is built.
#include "algorithms/frame/lb_algorithm_module.h"

namespace hq {
namespace {

class MessageQueuePolling final : public LbAlgorithm {};

constexpr LbAlgorithmModule kModule{u"Message Queue Polling",
                                    {'M', 'Q', 'P', ' '},
                                    LBALG_PRESTART | LBALG_POLLING,
                                    u"Rux.LoadBalancing.Algorithm.MQPolling",
                                    {1, 0, 1}};

}  // namespace
}  // namespace hq

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqpickqueue(hq::ExtContext* context) {
  return hq::lbalgModuleEntry<hq::MessageQueuePolling>(context, hq::kModule);
}
