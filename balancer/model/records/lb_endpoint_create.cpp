// Making an endpoint from a metadata TCPIPConnection object.
#include "algorithms/frame/lb_algorithm.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/loading/lb_keyword_ids.h"
#include "balancer/processor/lifecycle/lb_teardown.h"
#include "hq/hqitcp.h"
#include "runtime/frame/log.h"
#include "runtime/options/typed_option_set.h"
#include "runtime/rux/session_bind.h"

namespace hq {

namespace {

// Builds an LbEndpoint from a connection's metadata entries and hands it over only when it is
// complete. lbEndpointCreate binds a call context for the id string, allocates the record and
// feeds the entries in order to applyEntry, which sets port, kind and texts and passes unknown
// keys to the algorithm, if there is one. The first failing entry stops the loop. The port is
// checked after the last entry, and a failure after allocation releases the endpoint through
// lbEndpointDestroy.
constexpr uint32_t kPortMax = 65535;

// Operator counts as load-balance; an unknown word keeps the kind the endpoint already had.
uint32_t kindOfProtocol(uint32_t word, uint32_t kind) {
  switch (word) {
    case LB_PROTOCOL_BRIDGE:
      return LB_ENDPOINT_BRIDGE;
    case LB_PROTOCOL_MULTIBRIDGE:
      return LB_ENDPOINT_MULTIBRIDGE;
    case LB_PROTOCOL_LOADBALANCE:
    case LB_PROTOCOL_OPERATOR:
      return LB_ENDPOINT_LOADBALANCE;
    default:
      return kind;
  }
}

// Applies one entry of the connection; a failure ends the construction.
Status applyEntry(LbProcessor* processor, LbAlgorithm* algorithm, const TypedOption* item,
                  LbEndpoint* endpoint, bool* serviceSeen) {
  MemPool* pool = processor->pool;
  const TypedValue* value = lbFirstValue(item);
  switch (item->id) {
    case LB_KEY_PORT:
      // A port outside 1..65535 is no port: the connection then fails for want of one.
      if (!*serviceSeen && value) endpoint->port = value->value.i32 > 0 && uint32_t(value->value.i32) <= kPortMax ? value->value.i32 : 0;
      return HQ_OK;
    // Service outranks Port in either order: the flag makes a later Port entry ignored, and a
    // resolved service overwrites a port set earlier.
    case LB_KEY_SERVICE: {
      *serviceSeen = true;
      if (!value) return HQ_OK;
      uint16_t port = 0;
      Status status = processor->tcp->servicePort(value->text, static_cast<uint32_t>(value->textLength), &port);
      if (status != HQ_OK) return status;
      endpoint->port = port;
      return HQ_OK;
    }
    case LB_KEY_APPLICATION_PROTOCOL:
      if (value) endpoint->kind = kindOfProtocol(value->subId, endpoint->kind);
      return HQ_OK;
    case LB_KEY_SERVER_ENCRYPTION_ALGORITHMS:
      // A repeated key replaces the earlier text, so the old copy goes back to the pool before the
      // field is overwritten.
      lbPoolTextFree(pool, &endpoint->encryptionAlgorithms);
      return lbDupItemText(pool, item, &endpoint->encryptionAlgorithms);
    case LB_KEY_REQUIRED_ENCRYPTION_LEVEL:
      lbPoolTextFree(pool, &endpoint->encryptionLevel);
      return lbDupItemText(pool, item, &endpoint->encryptionLevel);
    case LB_KEY_NAME:
      lbPoolTextFree(pool, &endpoint->name);
      return lbDupItemText(pool, item, &endpoint->name);
    // Accepted without effect and not offered to the algorithm; fillHost reads this key itself
    // when it looks for a host's machines.
    case LB_KEY_HOST_NAME:
      return HQ_OK;
    default:
      return algorithm ? algorithm->setEndpointProperty(item, endpoint) : HQ_OK;
  }
}

}  // namespace

Status lbEndpointCreate(LbProcessor* processor, LbAlgorithm* algorithm, StatusSink* sink,
                        TypedOptionGroup* connection, LbEndpoint** out) {
  (void)sink;
  *out = nullptr;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  // Without an algorithm, as when fillHost makes a host's endpoint, a plain LbEndpoint comes from
  // the pool.
  LbEndpoint* endpoint = algorithm ? algorithm->allocEndpoint() : lbPoolNew<LbEndpoint>(processor->pool);
  if (!endpoint) return HQ_E_NOMEM;
  endpoint->processor = processor;
  endpoint->hasConnection = 1;
  Status status = lbRuxStringCopy(bound.get(), connection->name, connection->nameLength, &endpoint->id);
  bool serviceSeen = false;
  for (int32_t i = 0; status == HQ_OK && i < connection->entryCount; ++i)
    status = applyEntry(processor, algorithm, connection->entries[i], endpoint, &serviceSeen);
  // Catches a missing port, an out-of-range one such as 70000 that was stored as 0, and a service
  // that gave port 0.
  if (status == HQ_OK && endpoint->port == 0) {
    HQ_LOG_MSG(processor->initLogger, LOG_ERROR, LB_MSG_CONNECTION_ATTR_INVALID, u"Port or Service",
               endpoint->id->text());
    status = LB_E_METADATA_INVALID;
  }
  if (status != HQ_OK) {
    lbEndpointDestroy(endpoint);
    return status;
  }
  *out = endpoint;
  return HQ_OK;
}

}  // namespace hq
