// Entry of the module hqqueuejms: the queue provider for the transport "JMS". The same poll routine
// as the MQ providers, over the JMS transport: its connection is the broker's STOMP listener named
// by the provider URL, logged in as the connection factory's user (mq_jms_target.h).
#include "algorithms/queueprovider/mq_poll_queue.h"
#include "algorithms/queueprovider/mq_provider.h"

namespace hq {
namespace {

Status mqtsPollJmsQueue(MqConnInst* instance) {
  return mqtsPollQueue(instance, MqPollMode{&mqtsJmsCalls(), true, true});
}

}  // namespace
}  // namespace hq

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqqueuejms(hq::ExtContext* context) {
  return hq::mqtsProviderEntry(context, "LB JMS POLLING", hq::mqtsPollJmsQueue);
}
