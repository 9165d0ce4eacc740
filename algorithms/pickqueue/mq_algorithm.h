// The message-queue polling algorithm (module hqpickqueue). It never places clients: for each
// connection instance of a polling cluster it loads the queue provider the server's transport
// names and runs the provider's poll routine on a thread of its own ("MQThread"), which starts
// server sessions by queue depth; a session's end lowers the count of the instance it belongs to
// and wakes that instance's thread, and the cluster's teardown asks each thread to stop and waits
// for it, within a bound.
#pragma once

#include <cstdint>
#include <string>

#include "algorithms/frame/lb_algorithm.h"
#include "algorithms/pickqueue/mq_polling.h"

namespace hq {

// How much longer than the server's PollingKillTimeout the teardown waits for a poll thread: the
// routine may be inside a launch or a queue call when the stop comes, and has its sessions' end
// to wait for after its stop messages.
inline constexpr int64_t MQ_THREAD_END_MARGIN_MS = 30000;

// The length of a terminated text in units; 0 for none.
inline uint64_t mqLength16(const char16_t* text) { return text ? std::char_traits<char16_t>::length(text) : 0; }

// The provider modules by transport.
inline constexpr char16_t MQ_PROVIDER_LOCAL[] = u"hqqueuelocal";
inline constexpr char16_t MQ_PROVIDER_CLIENT[] = u"hqqueueclient";
inline constexpr char16_t MQ_PROVIDER_JMS[] = u"hqqueuejms";

class MqPollingAlgorithm : public LbAlgorithm {
 public:
  Status notify(LbCluster* cluster, LbConnInst* instance, uint32_t code, const void* data) override;
  LbCluster* allocCluster(CallCtx* ctx, StatusSink* sink, TypedOptionGroup* object) override;
  LbConnInst* allocConnInst() override;
  Status releaseConnInst(LbConnInst* instance) override;
  Status clusterTeardown(CallCtx* ctx, LbCluster* cluster) override;
  LbServer* allocServer() override;
  Status setServerProperty(CallCtx* ctx, const TypedOption* property, LbServer* server) override;
  Status clusterStart(LbCluster* cluster) override;
  Status recountCapacity(LbCluster* cluster) override;

  // How much longer than PollingKillTimeout the teardown waits for a thread.
  int64_t threadEndMarginMs = MQ_THREAD_END_MARGIN_MS;

 protected:
  ~MqPollingAlgorithm() = default;
};

class LbMessageQueuePolling final : public MqPollingAlgorithm {};

// The provider module the instance's server is polled through, or null when its transport has
// none ("MSMQ", anything unknown, or no transport at all). A "WEBSPHERE" server using the server
// interface whose queue host is another machine than the instance's peer is read through the
// client provider, which is logged (LB_MSG_MQ_PROVIDER).
const char16_t* mqProviderModule(const MqPollingAlgorithm* algorithm, const MqConnInst* instance);

// The instance's poll thread: waits for the instance's startEvent, then runs the routine unless a
// stop came first. The kernel posts the instance's endEvent once this returns.
void mqPollThread(void* instance);

// Publishes the items of the settings the servers of the cluster were given that are not out yet.
// Whether an item reaches the runtime or waits for its server's peer depends on the server being
// defined here, which is settled only once the cluster is built: the recount that follows every
// load and refresh publishes them. The first failure is returned.
Status mqPublishSettings(MqPollingAlgorithm* algorithm, LbCluster* cluster);

// Withdraws the server's published items.
void mqWithdrawSettings(LbProcessor* processor, CallCtx* ctx, MqServer* server);
// Frees the server's queue-setting texts.
void mqFreeSettings(LbProcessor* processor, MqServer* server);

}  // namespace hq
