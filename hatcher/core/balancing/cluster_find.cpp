// The cluster of a name: the first logical server whose name, or failing that whose id, equals
// it ignoring case; it is a cluster only while load-balanced.
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/core/hatcher_information.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

bool sameText(const char16_t* text, uint64_t length, const RuxString* name) {
  return text && hqStrEqualNoCase16(text, length, name->text(), name->units());
}

LogicalServerDef* byName(HatcherConfig* config, const RuxString* name) {
  for (int32_t i = 0; i < config->logicalServerCount; ++i) {
    LogicalServerDef* logical = config->logicalServers[i];
    if (logical && sameText(logical->name, logical->nameLength, name)) return logical;
  }
  for (int32_t i = 0; i < config->logicalServerCount; ++i) {
    LogicalServerDef* logical = config->logicalServers[i];
    if (logical && sameText(logical->id, logical->idLength, name)) return logical;
  }
  return nullptr;
}

}  // namespace

Status shtcClusterFind(HatcherConfig* config, const RuxString* name, LogicalServerDef** out) {
  *out = nullptr;
  LogicalServerDef* logical = config && name ? byName(config, name) : nullptr;
  if (!logical) return SHTC_E_CLUSTER_NOT_FOUND;
  if (!logical->isLoadBalanced) return HQ_E_CLUSTER_UNAVAILABLE;
  *out = logical;
  return HQ_OK;
}

}  // namespace hq
