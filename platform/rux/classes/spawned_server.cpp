/*
 * Fills the component from its init record, passes queries for three administration interfaces on
 * to the launched server, and gives back in close what init took. Those queries all depend on
 * launched_, which init takes from the record or from the registered connection and may leave
 * null. There is no call override, so method slots get the base class's HQ_E_RUX_NO_METHOD.
 */
#include "platform/rux/classes/spawned_server.h"

#include "hq/rux_remote.h"
#include "platform/rux/classes/runtime_class_object.h"
#include "platform/rux/serving/opened_connection.h"

namespace hq::rux {

namespace {

std::u16string copyText(const char16_t* text, uint64_t length) {
  return text ? std::u16string(text, length) : std::u16string();
}

}  // namespace

// The Server Hatcher's use is the component's from the start, so a failed init still gives it
// back at the end.
Status SpawnedServer::init(CallCtx* ctx, void* record) {
  const auto* init = static_cast<const SpawnedServerInit*>(record);
  // A second init is refused before it could overwrite hatcher_ and lose the use already held.
  if (!init || hatcher_) return HQ_E_INVALID_ARG;
  hatcher_ = init->hatcher;
  // A null server text with a length is an error, whereas a null logicalServer just becomes an
  // empty string through copyText.
  if (!hatcher_ || (init->serverLength && !init->server)) return HQ_E_INVALID_ARG;
  serverId_ = init->serverId;
  classId_ = init->classId;
  logicalServer_ = copyText(init->logicalServer, init->logicalServerLength);
  server_ = copyText(init->server, init->serverLength);
  if (init->launched) {
    // The record's reference stays the creator's; this one is the component's and close releases
    // it.
    init->launched->addRef(ctx, nullptr);
    launched_ = init->launched;
  } else if (auto* opened = dynamic_cast<OpenedConnection*>(init->registration)) {
    // A connection that ended meanwhile leaves the component without the server.
    if (opened->reference(opened->root(), &launched_) != HQ_OK) launched_ = nullptr;
  }
  return HQ_OK;
}

Status SpawnedServer::queryOther(CallCtx* ctx, const RuxUuid& iid, RuxInterface** out) {
  namespace admin = clusteradmin;
  if (!(iid == admin::kServerAdministration || iid == admin::kServerInformation ||
        iid == admin::kServerSessions))
    return HQ_E_RUX_NO_INTERFACE;
  if (!launched_) return HQ_E_NOT_SUPPORTED;
  RuxRemoteInterface* server = launched_->asRemote();
  if (!server) return HQ_E_RUX_NO_INTERFACE;
  RuxRemoteInterface* found = nullptr;
  Status status = server->query(ctx, iid, &found, 0);
  // The reference the query produced passes to the caller; on failure *out keeps the null that
  // queryInterface stored.
  if (status == HQ_OK) *out = found;
  return status;
}

// Also runs after a failed init, when either member may still be null.
void SpawnedServer::close(CallCtx* ctx) {
  if (launched_) launched_->release(ctx, nullptr);
  launched_ = nullptr;
  if (hatcher_) dropRuntimeUse(ctx, hatcher_);
  hatcher_ = nullptr;
}

}  // namespace hq::rux
