/*
 * Keeps the properties a server was configured with and shows them as administration items.
 * Setting a property stores its value and marks it in the server's propertiesSet, so that only
 * properties that were really given are published, not defaults. Publishing happens in a later,
 * separate call, which passes the two helpers waiting and publish to the shared publishing
 * routine. The table kItems ties each mark to its item, and publishing and withdrawing both walk
 * it.
 */
#include "algorithms/recency/recency_properties.h"

#include "balancer/algsupport/statistics/lb_publish_waiting.h"
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/model/loading/lb_keyword_ids.h"
#include "runtime/frame/log.h"
#include "runtime/options/typed_option.h"

namespace hq {
namespace {

struct PropertyItem {
  uint8_t bit;
  const char16_t* name;
  // Counted in UTF-16 units without the terminator, and to be changed together with the name:
  // MaximumServers has 14.
  uint32_t nameLength;
  uint32_t descriptionId;
  LbStatItem RecencyServer::*item;
};

constexpr PropertyItem kItems[] = {
    {RECENCY_SET_RECYCLE, u"RecycleActivationLimit", 22, LB_PROP_RECYCLE_ACTIVATION_LIMIT,
     &RecencyServer::recycleLimitItem},
    {RECENCY_SET_MAXIMUM, u"MaximumServers", 14, LB_PROP_MAXIMUM_SERVERS, &RecencyServer::maximumServersItem},
    {RECENCY_SET_MINIMUM, u"MinimumServers", 14, LB_PROP_MINIMUM_SERVERS, &RecencyServer::minimumServersItem},
};

// Gives the address of the field, not its value. The minimum is the default case, so a further
// item in kItems needs a case of its own here.
const void* valueOf(const RecencyServer* server, uint8_t bit) {
  switch (bit) {
    case RECENCY_SET_RECYCLE: return &server->recycleActivationLimit;
    case RECENCY_SET_MAXIMUM: return &server->maximumServers;
    default: return &server->minServers;
  }
}

// A property that was given but whose item has no name yet counts as not published.
bool waiting(const RecencyServer* server) {
  for (const PropertyItem& p : kItems)
    if ((server->propertiesSet & p.bit) && !(server->*p.item).name) return true;
  return false;
}

Status publish(CallCtx* ctx, RecencyServer* server) {
  for (const PropertyItem& p : kItems) {
    if (!(server->propertiesSet & p.bit)) continue;
    Status status = lbalgPublishStatItem(nullptr, server, ctx, &(server->*p.item), LB_ITEM_INFORMATION, p.name,
                                         p.nameLength, p.descriptionId, 0, LB_VALUE_COUNT, valueOf(server, p.bit));
    if (status != HQ_OK) return status;
  }
  return HQ_OK;
}

}  // namespace

Status RecencyAlgorithm::setServerProperty(CallCtx* /*ctx*/, const TypedOption* property, LbServer* server) {
  if (!property || property->valueCount < 1) return HQ_OK;
  auto* recency = static_cast<RecencyServer*>(server);
  const int32_t value = property->values[0]->value.i32;
  switch (property->id) {
    case LB_KEY_LB_MAX_SERVERS:
      // A negative number is kept as it is, since the choice and the capacity count read it as
      // unlimited.
      recency->maximumServers = value;
      recency->propertiesSet |= RECENCY_SET_MAXIMUM;
      if (value == 0) HQ_LOG_MSG(logger, LOG_WARN, LB_MSG_MAX_ZERO);
      return HQ_OK;
    case LB_KEY_LB_MIN_SERVERS:
      // Without the clamp, -1 would turn into 4294967295 in the unsigned cast.
      recency->minServers = value > 0 ? uint32_t(value) : 0;
      recency->propertiesSet |= RECENCY_SET_MINIMUM;
      return HQ_OK;
    case LB_KEY_LB_RECYCLE_ACTIVATION_LIMIT:
      recency->recycleActivationLimit = value;
      recency->propertiesSet |= RECENCY_SET_RECYCLE;
      return HQ_OK;
    case LB_KEY_LB_REPO_TIMEOUT:
      // The server's launch and client wait limit; 0 lifts it.
      recency->availabilityTimeoutMs = value != 0 ? uint32_t(value) : 0xFFFFFFFFu;
      // Milliseconds become whole seconds, rounded down: 1500 gives 1.
      if (value != 0) recency->launchTimeoutSeconds = uint32_t(value) / 1000;
      return HQ_OK;
    default:
      return HQ_OK;
  }
}

Status recencyPublishProperties(RecencyAlgorithm* algorithm, LbCluster* cluster) {
  return lbalgPublishWaiting(algorithm->processor, cluster, waiting, publish);
}

void recencyWithdrawProperties(LbProcessor* processor, CallCtx* ctx, RecencyServer* server) {
  for (const PropertyItem& p : kItems) lbalgWithdrawItem(processor, ctx, LB_ITEM_INFORMATION, &(server->*p.item), true, server);
}

}  // namespace hq
