// What the affinity algorithm does with the cluster's events: a freed or started instance wakes
// the waiting clients, and a server's data report (or a joining child's instance state) gives the
// instance the resource its process works on.
#include "algorithms/pickaffine/affinity_algorithm.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/data/lb_data_xml.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/placement/lb_placement.h"
#include "hq/host_event.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The value read stays the caller's until this goes.
class ParsedValue {
 public:
  explicit ParsedValue(LbProcessor* processor) : processor_(processor) {}
  ~ParsedValue() { lbalgFreeDataValue(processor_, value_); }
  ParsedValue(const ParsedValue&) = delete;
  ParsedValue& operator=(const ParsedValue&) = delete;
  TypedValue** out() { return &value_; }
  const TypedValue* get() const { return value_; }

 private:
  LbProcessor* processor_;
  TypedValue* value_ = nullptr;
};

// A Data without a readable Resource changes nothing; a name past the cap is refused, so that no
// peer can make every hatcher of the cluster keep an unbounded text.
Status keepResource(const LbResourceAffinity* algorithm, LbConnInst* instance, const void* message) {
  if (!instance) return HQ_E_INVALID_ARG;
  if (!message) return HQ_OK;
  LbProcessor* processor = algorithm->processor;
  ParsedValue parsed(processor);
  if (lbalgParseDataXml(processor, static_cast<const RuxString*>(message), u"Resource", 8, HQ_TV_STRING,
                        parsed.out()) != HQ_OK ||
      !parsed.get())
    return HQ_OK;
  const TypedValue* value = parsed.get();
  if (value->textLength > LB_RESOURCE_MAX_UNITS) {
    HQ_LOG_MSG(algorithm->logger, LOG_ERROR, LB_E_RESOURCE_TOO_LONG, LB_RESOURCE_MAX_UNITS);
    return LB_E_RESOURCE_TOO_LONG;
  }
  LbText copy;
  if (lbPoolTextCopy(processor->pool, value->text, value->textLength, &copy) != HQ_OK) return HQ_E_NOMEM;
  auto* own = static_cast<AffinityConnInst*>(instance);
  if (Status status = lbalgConnInstLock(instance, 1, 1, 1)) {
    lbPoolTextFree(processor->pool, &copy);
    return status;
  }
  LbText earlier = own->resource;
  own->resource = copy;
  lbalgConnInstUnlock(instance, 1);
  lbPoolTextFree(processor->pool, &earlier);
  return HQ_OK;
}

}  // namespace

Status LbResourceAffinity::notify(LbCluster* cluster, LbConnInst* instance, uint32_t code, const void* data) {
  switch (code) {
    case LB_OP_CLEAR:
    case LB_OP_STARTED:
    case LB_OP_STATUS:
    case LB_OP_NEWPARENT:
      if (cluster) lbClusterCapacityFreed(cluster);
      return HQ_OK;
    case LB_OP_SERVERDATA:
      return keepResource(this, instance, data);
    case LB_OP_INITINFO:
      // A joining child's instance state carries the resource too, when it has one.
      return instance ? keepResource(this, instance, data) : HQ_OK;
    default:
      return HQ_OK;
  }
}

}  // namespace hq
