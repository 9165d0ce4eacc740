/*
 * Creates and destroys the records of polled queues, and for LDIF and LDAP sources also the
 * logical server that stands for a queue's polling cluster. Creation links the record into the
 * configuration first and fills it afterwards, so that a failure at a later step can be undone
 * through the record's own destroy entry. Destruction takes the queue's server definitions with it
 * but not the cluster, which the caller has to remove separately.
 */
#include "hatcher/config/build/queue_def.h"

#include <cstring>

#include "balancer/processor/lifecycle/lb_start_config.h"
#include "hatcher/config/build/config_text.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// Room of the two texts, terminators included: the name holds up to five digits, so more than
// 99,999 logical servers cannot name a further cluster and the formatter refuses it.
constexpr uint64_t kNameUnits = 23;
// "ZZZZZZZZ." takes 9 units, the zero-padded number 8 and the terminator 1. Number 12 gives
// "ZZZZZZZZ.00000012".
constexpr uint64_t kIdUnits = 18;
constexpr char16_t kNameFormat[] = u"MQPollingCluster_%u";
constexpr char16_t kIdFormat[] = u"ZZZZZZZZ.%8.8u";
// The class identifier that marks a logical server as a polling cluster to the load balancer.
constexpr char16_t kPollingClass[] = u"MQPollingServer";
// Length without the terminator; it must change together with the text above.
constexpr uint64_t kPollingClassUnits = 15;

// Copies the option's first value without a terminator, so readers must go by the length. The one
// extra byte in the request keeps it above zero for an empty text. An option without a text is no
// error and leaves the outputs as they were.
Status copyName(MemPool* pool, const TypedOption* option, char16_t** text, uint64_t* length) {
  const TypedValue* value = firstValue(option);
  if (!value || !value->text) return HQ_OK;
  *text = static_cast<char16_t*>(pool->hqPoolAlloc(value->textLength * sizeof(char16_t) + 1, 0));
  if (!*text) return HQ_E_NOMEM;
  std::memcpy(*text, value->text, value->textLength * sizeof(char16_t));
  *length = value->textLength;
  return HQ_OK;
}

Status formatText(StatusSink* sink, MemPool* pool, const char16_t* format, uint64_t units, uint32_t number,
                  char16_t** text, uint64_t* length) {
  *text = static_cast<char16_t*>(pool->hqPoolAlloc(units * sizeof(char16_t), HQ_POOL_ZERO));
  if (!*text) return HQ_E_NOMEM;
  // If the text does not fit, the formatter's status is returned while the block stays in the
  // caller's record, which is then responsible for it.
  return hqSinkFormat(sink, format, textLength(format), *text, units, length, number);
}

// The polling cluster, added as the configuration's last logical server.
Status makeCluster(HatcherConfig* config, QueueDef* queueDef, StatusSink* sink) {
  MemPool* pool = config->pool;
  // Room for the new entry is made before the record, so adding it below cannot fail.
  if (!poolArrayGrow(pool, config->logicalServers, uint64_t(config->logicalServerCount), 1)) return HQ_E_NOMEM;
  auto* cluster = poolNew<LogicalServerDef>(pool);
  if (!cluster) return HQ_E_NOMEM;
  cluster->destroy = shtcLogicalServerFree;
  cluster->pool = pool;
  cluster->usable = 1;
  cluster->isLoadBalanced = 1;
  config->logicalServers[config->logicalServerCount++] = cluster;
  ++config->clusterCount;
  // Taken after the count went up: with three logical servers present, the cluster becomes number
  // 4, "MQPollingCluster_4".
  const uint32_t number = uint32_t(config->logicalServerCount);
  Status status = formatText(sink, pool, kNameFormat, kNameUnits, number, &cluster->name, &cluster->nameLength);
  if (!status) status = formatText(sink, pool, kIdFormat, kIdUnits, number, &cluster->id, &cluster->idLength);
  if (!status && !poolArrayGrow(pool, cluster->servers, 0, 1)) status = HQ_E_NOMEM;
  if (!status) {
    cluster->classId = poolTextCopy(pool, kPollingClass, kPollingClassUnits);
    cluster->classIdLength = kPollingClassUnits;
    if (!cluster->classId) status = HQ_E_NOMEM;
  }
  if (status) {
    // The list entry must go before the record does, or the configuration would keep a pointer to
    // a destroyed cluster.
    shtcConfigRemoveLogicalServer(config, cluster);
    cluster->destroy(cluster);
    return status;
  }
  // Load mode and the queue's cluster pointer are set last, so a failed cluster changes neither.
  config->lbStart.loadMode = LB_LOAD_MQ_POLLING;
  queueDef->cluster = cluster;
  return HQ_OK;
}

}  // namespace

Status shtcQueueDefCreate(HatcherState* hatcher, uint64_t, const TypedOption* manager, const TypedOption* queue,
                          QueueDef** out, StatusSink* sink) {
  HatcherConfig* config = hatcher->config;
  auto* queueDef = poolNew<QueueDef>(config->pool);
  Status status = queueDef ? HQ_OK : HQ_E_NOMEM;
  if (queueDef) {
    // The destroy entry, the configuration and the list link are set before the first step that
    // can fail. shtcQueueDefFree finds the record through that list and would return without
    // freeing one that is not linked.
    queueDef->destroy = shtcQueueDefFree;
    queueDef->config = config;
    queueDef->next = config->queues;
    config->queues = queueDef;
    status = copyName(config->pool, queue, &queueDef->queueName, &queueDef->queueNameLength);
  }
  if (!status) status = copyName(config->pool, manager, &queueDef->managerName, &queueDef->managerNameLength);
  if (!status && (hatcher->sourceKind == SHTC_SOURCE_LDIF || hatcher->sourceKind == SHTC_SOURCE_LDAP))
    status = makeCluster(config, queueDef, sink);
  if (status) {
    // Releases whichever names were copied and unlinks the queue; a cluster that failed has
    // already been removed by makeCluster.
    if (queueDef) queueDef->destroy(queueDef);
    HQ_LOG_MSG(hatcher->logger, LOG_ERROR, status);
    return status;
  }
  *out = queueDef;
  return HQ_OK;
}

Status shtcQueueDefFree(QueueDef* queueDef) {
  HatcherConfig* config = queueDef->config;
  // Walks the addresses of the links, so that removing the head and removing a later entry are the
  // same assignment.
  QueueDef** link = &config->queues;
  while (*link && *link != queueDef) link = &(*link)->next;
  if (!*link) return HQ_OK;
  *link = queueDef->next;
  MemPool* pool = config->pool;
  poolRelease(pool, queueDef->queueName);
  poolRelease(pool, queueDef->managerName);
  while (ServerDef* def = queueDef->servers) {
    // The head moves on before the destroy call, because def->next must not be read afterwards.
    // The definition's links to its neighbour, its port and this queue are cleared first, so its
    // destroy entry sees no way back to the record being freed.
    queueDef->servers = def->next;
    def->next = nullptr;
    def->listenPort = nullptr;
    def->queue = nullptr;
    def->destroy(def);
  }
  pool->hqPoolFree(queueDef);
  return HQ_OK;
}

}  // namespace hq
