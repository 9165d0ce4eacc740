// GetSpawnedServer: an administration object for one launched server, for its owner, an
// administrator or a caller with the administer permission on its definition when access
// security is on; through it an admitted caller reaches the server's own administration. The
// balancer reaches a server's ServerInformation the same way. GetPersistentServerAdmin: there are
// no persistent servers to administer.
#include <cstring>

#include "hatcher/core/hatcher_information.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/info/info_admin_object.h"
#include "hatcher/core/info/info_call.h"
#include "hatcher/core/info/info_permission.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/launched_server_ref.h"
#include "hq/cluster_admin.h"
#include "hq/rux_runtime_classes.h"

namespace hq {
namespace {

// The record names the launched server's own copies; the component copies what it keeps during
// its init, while the caller still holds the record. The launched server's registration goes
// only to a component for a caller admitted to administer the server (`handOver`): the
// component makes its own reference to the server of it, and calls through that reach the
// server as the hatcher.
SpawnedServerInit spawnedRecord(HatcherState* state, const ChildRec* child, bool handOver) {
  SpawnedServerInit record{};
  record.hatcher = state->compRef;
  record.childObjects = state->childObjects;
  std::memcpy(record.serverId.bytes, child->serverUuid, 16);
  std::memcpy(record.classId.bytes, child->classId, 16);
  record.logicalServer = child->logicalServerName;
  record.logicalServerLength = child->logicalServerName ? child->logicalServerNameLength : 0;
  record.server = child->serverName;
  record.serverLength = child->serverName ? child->serverNameLength : 0;
  record.registration = handOver && child->serverRef ? child->serverRef->registration() : nullptr;
  return record;
}

}  // namespace

Status shtcInfoGetSpawnedServer(Component* component, CallCtx* ctx, const RuxUuid* serverID,
                                RuxInterface** retval) {
  *retval = nullptr;
  InfoCall call(component, ctx);
  HatcherState* state = call.state();
  MapNode* node = state && serverID
                      ? state->launchedServers->hqMapFind(
                            HQ_MAP_HOLD, reinterpret_cast<const char16_t*>(serverID->bytes), 16)
                      : nullptr;
  if (!node) return call.postAndFail(SHTC_E_SERVER_NOT_FOUND);
  const auto* child = static_cast<const ChildRec*>(node->value);
  bool granted = true;
  Status status = state->accessSecurity ? shtcInfoMayAdminister(call, child, &granted) : HQ_OK;
  if (status != HQ_OK || !granted) {
    state->launchedServers->hqMapUnhold(node);
    return status != HQ_OK ? call.fail(status) : call.postAndFail(HQ_E_PERMISSION_DENIED);
  }
  // With access security the check above admitted the caller; without it only an administrator
  // of the Server Hatcher, whom its own ServerAdministration's gate admits, reaches the server.
  bool handOver = state->accessSecurity ? granted : call.administrator();
  SpawnedServerInit record = spawnedRecord(state, child, handOver);
  status = shtcInfoHandOut(ctx, kSpawnedServerClass.clsid, &record, record.hatcher,
                           ruxclasses::kSpawnedServer, retval);
  state->launchedServers->hqMapUnhold(node);
  return status;
}

Status shtcCbServerInformation(HatcherCallbacks* block, CallCtx* ctx, const uint8_t serverUuid[16],
                               RuxInterface** out) {
  *out = nullptr;
  HatcherState* state = block->state;
  MapNode* node = state->launchedServers->hqMapFind(HQ_MAP_HOLD, reinterpret_cast<const char16_t*>(serverUuid), 16);
  if (!node) return SHTC_E_SERVER_NOT_FOUND;
  const auto* child = static_cast<const ChildRec*>(node->value);
  Status status = HQ_E_NOT_SUPPORTED;
  if (child->serverRef && child->serverRef->registration()) {
    SpawnedServerInit record = spawnedRecord(state, child, true);
    status = shtcInfoHandOut(ctx, kSpawnedServerClass.clsid, &record, record.hatcher,
                             clusteradmin::kServerInformation, out);
  }
  state->launchedServers->hqMapUnhold(node);
  return status;
}

Status shtcInfoGetPersistentServerAdmin(Component* component, CallCtx* ctx, RuxString*,
                                        RuxInterface** retval) {
  *retval = nullptr;
  InfoCall call(component, ctx);
  return call.postAndFail(HQ_E_NOT_SUPPORTED);
}

}  // namespace hq
