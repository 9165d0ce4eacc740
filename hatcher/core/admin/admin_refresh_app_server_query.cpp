// RefreshApplicationServer, steps 4 to 9: the metadata query for the hatcher and the requested
// application server, the answer read into groups, and the groups the update works from.
#include <string>

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/core/admin/admin_refresh_app_server.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/hqeomres.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The ids a listing of the answer masks: the operator's and a login's password.
constexpr uint32_t kSecretIds[] = {16, 63};
// The plain result of a query the metadata server refused (a return code, not a status).
constexpr Status kQueryRefused = 1;

// Nothing of that application server is known here or to the metadata server.
Status notFound(AppRefresh& r) {
  Logger* logger = r.state->logger;
  HQ_LOG_MSG_ERROR(logger, LOG_ERROR, SHTC_MSG_SRVUPDATE_34C, r.name.c_str());
  HQ_LOG_MSG(logger, LOG_ERROR, SHTC_MSG_SRVUPDATE_34C, r.name.c_str());
  return shtcAppRefreshFail(r, SHTC_E_SRVUPDATE_34B);
}

// Steps 4, 6 and 7: each failure by the step that met it.
AppRefreshEnd queryFailed(AppRefresh& r, const MetadataQueryResult& got) {
  Logger* logger = r.state->logger;
  switch (got.step) {
    case MetadataQueryResult::kInterface:
      HQ_LOG_MSG(logger, LOG_ERROR, SHTC_E_KVR_QUERY_FAILED);
      return shtcAppRefreshFail(r, SHTC_E_KVR_QUERY_FAILED);
    case MetadataQueryResult::kStrings:
      return got.status;
    case MetadataQueryResult::kCall:
      HQ_LOG_MSG(logger, LOG_ERROR, SHTC_MSG_KVR_QUERY_FAILED, kShtcMetadataCallName);
      return got.status;
    case MetadataQueryResult::kReturnCode:
      HQ_LOG_MSG(logger, LOG_ERROR, SHTC_MSG_KVR_QUERY_RC, kShtcMetadataCallName, got.returnCode);
      return kQueryRefused;
    case MetadataQueryResult::kReader:
      return shtcAppRefreshFail(r, HQ_E_EXT_NOT_FOUND);
    case MetadataQueryResult::kRead:
      if (got.status == HQ_E_METADATA_NOT_FOUND) return notFound(r);
      return shtcAppRefreshFail(r, got.status);
    case MetadataQueryResult::kDone:
      break;
  }
  return got.groupCount > 0 ? AppRefreshEnd{} : notFound(r);
}

// Step 8: the first hatcher group and an application-server group.
AppRefreshEnd findGroups(AppRefresh& r) {
  for (TypedOptionGroup** group = r.set; *group && !(r.hatcherGroup && r.contextGroup); ++group) {
    if ((*group)->id == HQ_EOM_KIND_HATCHER && !r.hatcherGroup) r.hatcherGroup = *group;
    if ((*group)->id == HQ_EOM_KIND_SERVER_CONTEXT) r.contextGroup = *group;
  }
  if (!r.app && !r.contextGroup) return notFound(r);
  if (r.hatcherGroup) return std::nullopt;
  HatcherState* state = r.state;
  if (state->hatcherName)
    HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_MSG_SRVUPDATE_22D, state->hatcherNameLength, state->hatcherName);
  else
    HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_MSG_SRVUPDATE_22C);
  return shtcAppRefreshFail(r, SHTC_MSG_SRVUPDATE_22C);
}

}  // namespace

AppRefreshEnd shtcAppRefreshQuery(AppRefresh& r) {
  HatcherState* state = r.state;
  std::u16string_view own;
  if (state->hatcherName) own = {state->hatcherName, size_t(state->hatcherNameLength)};
  const std::u16string options = shtcAppServerOptions(own, r.name);
  MetadataQuery query;
  query.ctx = r.ctx;
  query.config = r.config;
  query.options = options;
  MetadataQueryResult got = shtcMetadataQueryRun(query);
  r.set = got.set;
  if (AppRefreshEnd end = queryFailed(r, got)) return end;
  if (hqLogGate(state->logger, LOG_TRACE))
    hqTypedOptionSetLog(r.set, HQ_MSG_OPTSET_GROUP, HQ_MSG_OPTSET_OPTION, 2, kSecretIds, state->logger, LOG_TRACE);
  if (AppRefreshEnd end = findGroups(r)) return end;
  // Step 9: the hatcher's references to the servers of the application server.
  for (int32_t i = 0; i < r.hatcherGroup->entryCount && !r.serverRefs; ++i)
    if (r.hatcherGroup->entries[i]->id == SHTC_ATTR_SERVER_REF) r.serverRefs = r.hatcherGroup->entries[i];
  if (!r.serverRefs && !r.app) return notFound(r);
  return std::nullopt;
}

}  // namespace hq
