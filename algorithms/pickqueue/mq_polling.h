// What the message-queue polling algorithm (hqpickqueue) and its queue providers (hqqueuelocal,
// hqqueueclient) share: a polling server's queue settings, the connection instance a poll thread
// runs for, and the provider object. The algorithm owns every record here; a provider's poll
// routine reads the settings and changes only sessionCount, started and the events' states.
#pragma once

#include <atomic>
#include <cstdint>

#include "algorithms/frame/lb_algorithm.h"
#include "hq/extension.h"
#include "hq/status.h"

namespace hq {

class HostEvent;
class HostThread;

// A polling server's queue settings. Texts are zero-terminated copies from the processor's pool,
// null when not given; times are milliseconds.
struct MqQueueSettings {
  char16_t* queueManager = nullptr;
  char16_t* queue = nullptr;
  char16_t* transportProtocol = nullptr;  // "WEBSPHERE" for any spelling of MQSeries
  char16_t* hostName = nullptr;           // the queue host, or null: none given
  int32_t port = 0;                       // 0: none given
  char16_t* queuePath = nullptr;
  char16_t* channel = nullptr;
  char16_t* cipherSpec = nullptr;
  char16_t* sslKeyRep = nullptr;
  char16_t* jmsConnFac = nullptr;
  char16_t* jmsDest = nullptr;
  char16_t* jndiICtxtFac = nullptr;
  char16_t* jndiProvURL = nullptr;
  char16_t* connOpts = nullptr;
  int32_t minimumSessions = 0;
  // Below 1 (0 or negative): no maximum. Nothing else reads a negative value as a limit, so the
  // poll routine and the capacity recount agree (the recount adds nothing for such a server).
  int32_t maximumSessions = 0;
  int32_t threshold = 0;
  int64_t pollingTimeoutMs = 0;
  int64_t pollingKillTimeoutMs = 0;
  uint8_t useServerInterface = 0;
  uint8_t queueIsPublic = 0;
};

// The server part of a polling server: its settings and the items they are published as.
inline constexpr int kMqStatItemCount = 18;
class MqServer : public LbServer {
 public:
  MqQueueSettings settings;
  LbStatItem items[kMqStatItemCount] = {};
  uint8_t itemSet[kMqStatItemCount] = {};  // 1 while items[i] is published
  // Bit i: the setting items[i] shows was given. Items are published by the capacity recount that
  // follows the load, once the server is settled, not while it is being built.
  uint32_t itemGiven = 0;
};

class MqProvider;

// The connection-instance part: one poll thread per instance.
struct MqConnInst : LbConnInst {
  MqProvider* provider = nullptr;
  HostThread* pollThread = nullptr;  // "MQThread"
  HostEvent* startEvent = nullptr;   // "ThreadStartEvent": lets the poll routine begin
  HostEvent* endEvent = nullptr;     // "ThreadEndEvent": posted once the routine returned
  HostEvent* wakeupEvent = nullptr;  // "ThreadWakeupEvent": a session ended, or stop
  std::atomic<uint8_t> started{0};   // set by the routine once its queue is open
  // Set at teardown before wakeupEvent is posted. (LbConnInst::stopRequested is the instance's
  // own stop, which has nothing to do with its poll thread.)
  std::atomic<uint8_t> pollStopRequested{0};
  LbCounterCell sessionCount;  // sessions started and not yet ended; marker 3157 while live
};

// A provider's poll routine: runs on the instance's "MQThread" until it wakes with
// pollStopRequested set, then stops its sessions and returns.
using MqPollRoutine = Status (*)(MqConnInst* instance);

// The object a queue provider module's entry returns.
class MqProvider : public ExtModuleHeader {
 public:
  virtual MqPollRoutine getPollRoutine() = 0;

  const char* name = nullptr;  // 8-bit, e.g. "LB MQ POLLING S"

 protected:
  ~MqProvider() = default;
};

// The server whose settings the instance polls for (every instance of a polling cluster has a
// server endpoint), and the algorithm of its cluster.
inline MqServer* mqServerOf(const MqConnInst* instance) {
  return static_cast<MqServer*>(instance->endpoint->server);
}
inline LbAlgorithm* mqAlgorithmOf(const MqConnInst* instance) {
  return instance->endpoint->server->cluster->algorithm;
}

}  // namespace hq
