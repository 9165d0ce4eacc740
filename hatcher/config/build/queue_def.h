// A message queue that servers of this configuration poll (QueueDef), and the load-balanced
// polling cluster the file and directory sources give each queue.
#pragma once

#include <cstdint>

#include "hatcher/config/record_tag.h"
#include "hq/status.h"
#include "hq/status_sink.h"
#include "runtime/options/typed_option_set.h"

namespace hq {

struct HatcherConfig;
struct HatcherState;
struct LogicalServerDef;
struct ServerDef;

struct QueueDef {
  uint32_t tag = SHTC_RECORD_TAG;
  Status (*destroy)(QueueDef* queueDef);  // shtcQueueDefFree
  QueueDef* next;                         // next of the configuration's queues
  HatcherConfig* config;
  ServerDef* servers;                     // linked through ServerDef::next
  char16_t* queueName;                    // no terminator
  uint64_t queueNameLength;
  char16_t* managerName;                  // no terminator, or null
  uint64_t managerNameLength;
  LogicalServerDef* cluster;              // the polling cluster, or null
};

// Makes the queue of the state's current configuration from the queue option's first value and
// the manager option's (when given), at the head of its queues. For the LDIF and LDAP sources it
// also makes the queue's polling cluster: a load-balanced logical server named
// "MQPollingCluster_<n>" with id "ZZZZZZZZ.<n, 8 digits>", n the logical-server count once it is
// added, and sets the load mode to message-queue polling. Failures are logged at ERROR and leave
// nothing made.
Status shtcQueueDefCreate(HatcherState* hatcher, uint64_t reserved, const TypedOption* manager,
                          const TypedOption* queue, QueueDef** out, StatusSink* sink);

// The destroy entry: unlinks the queue and destroys its server definitions. A queue no longer on
// its configuration's list is left alone. Returns 0.
Status shtcQueueDefFree(QueueDef* queueDef);

}  // namespace hq
