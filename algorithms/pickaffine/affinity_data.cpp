// The resource as it travels between hatchers: worded into the Data of SERVERDATA and INITINFO
// messages, escaped so that no resource name can end its element or add one (an Opcode or a
// ClusterID that the receiving parent would take); and the instance record that keeps it.
#include <string>

#include "algorithms/pickaffine/affinity_algorithm.h"
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/algsupport/data/lb_xml_escape.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/lb_opcodes.h"
#include "runtime/frame/log.h"

namespace hq {

Status affinityResourceElement(CallCtx* ctx, const char16_t* resource, uint64_t length, RuxString** text) {
  *text = nullptr;
  if (length > LB_RESOURCE_MAX_UNITS) return LB_E_RESOURCE_TOO_LONG;
  std::u16string element(u"<Resource>");
  lbXmlEscapeAppend(element, resource, length);
  element.append(u"</Resource>");
  if (Status status = lbRuxStringCopy(ctx, element.data(), element.size(), text)) return lbalgFailCall(ctx, status);
  return HQ_OK;
}

Status LbResourceAffinity::formatServerData(CallCtx* ctx, const void* data, RuxString** text) {
  *text = nullptr;
  const auto* record = static_cast<const LbServerData*>(data);
  if (!record || record->kind != LB_SERVER_DATA_RESOURCE || !record->resource) return HQ_OK;
  return affinityResourceElement(ctx, record->resource, record->resourceLength, text);
}

Status LbResourceAffinity::formatInstanceData(CallCtx* ctx, LbConnInst* instance, RuxString** text) {
  *text = nullptr;
  const auto* own = static_cast<const AffinityConnInst*>(instance);
  if (!own || !own->resource.text) return HQ_OK;
  return affinityResourceElement(ctx, own->resource.text, own->resource.length, text);
}

LbConnInst* LbResourceAffinity::allocConnInst() {
  auto* instance = lbPoolNew<AffinityConnInst>(processor->pool);
  if (!instance) HQ_LOG_MSG(logger, LOG_ERROR, HQ_E_NOMEM);
  return instance;
}

Status LbResourceAffinity::releaseConnInst(LbConnInst* instance) {
  lbPoolTextFree(processor->pool, &static_cast<AffinityConnInst*>(instance)->resource);
  return HQ_OK;
}

}  // namespace hq
