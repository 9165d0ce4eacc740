// Entry of the module hqqueuelocal: the queue provider for queues reached with the server's own
// interface on the queue manager's host. It connects as a client (through a channel definition)
// only when the settings give both a queue host and a Channel.
#include "algorithms/queueprovider/mq_poll_queue.h"
#include "algorithms/queueprovider/mq_provider.h"

namespace hq {
namespace {

Status mqtsPollQueueLocal(MqConnInst* instance) {
  return mqtsPollQueue(instance, MqPollMode{&mqtsLibraryCalls(), false});
}

}  // namespace
}  // namespace hq

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqqueuelocal(hq::ExtContext* context) {
  return hq::mqtsProviderEntry(context, "LB MQ POLLING S", hq::mqtsPollQueueLocal);
}
