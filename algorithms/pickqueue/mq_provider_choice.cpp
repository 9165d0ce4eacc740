// Which queue provider module polls an instance's queue, by the server's transport protocol.
#include <string>

#include "algorithms/pickqueue/mq_algorithm.h"
#include "balancer/model/records/lb_record_reads.h"
#include "runtime/frame/log.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

bool equalTerminatedNoCase(const char16_t* a, const char16_t* b) {
  return a && b && hqStrEqualNoCase16(a, mqLength16(a), b, mqLength16(b));
}

// The queue host is the machine of the instance's peer, by any of the names it is known by. A
// server that names no queue host reads a queue manager of its own machine.
bool queueIsLocal(const MqConnInst* instance, const char16_t* queueHost) {
  if (!queueHost || !*queueHost) return true;
  const LbMachine* machine = lbInstanceMachine(instance);
  if (!machine) return false;
  if (equalTerminatedNoCase(queueHost, machine->name.text)) return true;
  for (int32_t i = 0; i < machine->aliasCount; ++i)
    if (equalTerminatedNoCase(queueHost, machine->aliases[i].text)) return true;
  return false;
}

}  // namespace

const char16_t* mqProviderModule(const MqPollingAlgorithm* algorithm, const MqConnInst* instance) {
  const MqServer* server = mqServerOf(instance);
  const MqQueueSettings& settings = server->settings;
  if (equalTerminatedNoCase(settings.transportProtocol, u"Websphere")) {
    if (!settings.useServerInterface) return MQ_PROVIDER_CLIENT;
    if (queueIsLocal(instance, settings.hostName)) return MQ_PROVIDER_LOCAL;
    const LbText& name = server->definition->name;
    HQ_LOG_MSG(algorithm->logger, LOG_WARN, LB_MSG_MQ_PROVIDER, name.text ? name.text : u"",
               settings.queueManager ? settings.queueManager : u"");
    return MQ_PROVIDER_CLIENT;
  }
  if (equalTerminatedNoCase(settings.transportProtocol, u"JMS")) return MQ_PROVIDER_JMS;
  return nullptr;
}

}  // namespace hq
