// Entry of the module hqqueueclient: the queue provider for queues of another host, or reached
// without the server's own interface. The same poll routine as hqqueuelocal, always connected as
// a client of the queue manager: the channel definition carries the queue host, port and channel.
#include "algorithms/queueprovider/mq_poll_queue.h"
#include "algorithms/queueprovider/mq_provider.h"

namespace hq {
namespace {

Status mqtsPollQueueAsClient(MqConnInst* instance) {
  return mqtsPollQueue(instance, MqPollMode{&mqtsLibraryCalls(), true});
}

}  // namespace
}  // namespace hq

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqqueueclient(hq::ExtContext* context) {
  return hq::mqtsProviderEntry(context, "LB MQ POLLING C", hq::mqtsPollQueueAsClient);
}
