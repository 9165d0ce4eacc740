// RefreshApplicationServer, step 10: each server the hatcher lists for the application server
// either brings its existing definition up to date (a moved port listening at once) or is admitted
// as a new definition.
#include <string>

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/build/server_admission.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/option_reference.h"
#include "hatcher/config/port_listener.h"
#include "hatcher/core/admin/admin_refresh_app_server.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/launch/children/child_rec.h"
#include "hq/identity_service.h"
#include "runtime/frame/log.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

constexpr size_t kNoMatch = size_t(-1);

size_t existingIndex(const AppRefresh& r, const TypedOptionGroup* group) {
  for (size_t i = 0; i < r.existing.size(); ++i) {
    const ServerDef* def = r.existing[i];
    if (r.marks[i] != AppRefreshMark::kGone && def->id && group->name &&
        hqStrEqualNoCase16(def->id, def->idLength, group->name, group->nameLength))
      return i;
  }
  return kNoMatch;
}

std::u16string nameOf(const ServerDef* def) {
  if (!def) return u"<unknown>";
  return def->name ? std::u16string(def->name, def->nameLength) : std::u16string();
}

// With shutdown, the servers launched for the definition are abandoned before it changes.
void closeLaunched(AppRefresh& r, ServerDef* def) {
  shtcAppRefreshEachChild(r.state, [&](ChildRec* child) {
    if (child->serverDef == def && !child->closed) shtcAppRefreshCloseChild(r, child);
  });
}

// A port the update moved the definition to listens at once; false when it cannot.
bool listenOnMovedPort(AppRefresh& r, ServerDef* def) {
  ListenPort* port = def->listenPort;
  if (!(def->changes & SHTC_SD_CHANGED_PORT) || !port || !port->protocols[HQ_PROTO_BRIDGE] || port->listening)
    return true;
  const LogicalServerDef* logical = def->logicalServer;
  if (shtcListenPortStart(port, 1, logical ? logical->hasSecurityPackage : 0) == HQ_OK) return true;
  HQ_LOG_MSG(r.state->logger, LOG_WARN, SHTC_MSG_SRVUPDATE_34F, nameOf(def).c_str());
  return false;
}

// A logical server that now names a security package has its clients' port registered with the
// host's security services.
Status registerSecurityPort(AppRefresh& r, const ServerDef* def) {
  const LogicalServerDef* logical = def->logicalServer;
  IdentityService* security = r.state->security;
  if (!(def->changes & SHTC_SD_CHANGED_SECURITY) || !logical || !logical->hasSecurityPackage || !security ||
      !def->listenPort)
    return HQ_OK;
  return security->hqIdRegisterPort(def->listenPort->port, 0, 0, r.state->sink);
}

AppRefreshEnd update(AppRefresh& r, size_t index, const TypedOptionGroup* group) {
  ServerDef* def = r.existing[index];
  if (r.shutdown) closeLaunched(r, def);
  ServerDef* inOut = def;
  Status status = shtcServerDefAdmit(r.config, group, 0, nullptr, &inOut, 1, r.state->sink);
  if (!inOut) r.marks[index] = AppRefreshMark::kGone;  // the admission disposed of it
  if (status != HQ_OK || !inOut) {
    HQ_LOG_MSG(r.state->logger, LOG_WARN, SHTC_MSG_SRVUPDATE_34E, nameOf(inOut).c_str());
    return std::nullopt;
  }
  r.marks[index] = AppRefreshMark::kKept;
  if (!listenOnMovedPort(r, def)) r.marks[index] = AppRefreshMark::kUnlisted;
  if (Status registered = registerSecurityPort(r, def)) return shtcAppRefreshFail(r, registered);
  def->changes = 0;
  if (r.marks[index] == AppRefreshMark::kKept) shtcAppRefreshAffect(r, def->logicalServer);
  return std::nullopt;
}

AppRefreshEnd admit(AppRefresh& r, const TypedOptionGroup* group) {
  ServerDef* made = nullptr;
  if (Status status = shtcServerDefAdmit(r.config, group, 0, nullptr, &made, 0, r.state->sink)) {
    HQ_LOG_MSG(r.state->logger, LOG_ERROR, SHTC_MSG_SRVUPDATE_223);
    return shtcAppRefreshFail(r, status);
  }
  if (made) shtcAppRefreshAffect(r, made->logicalServer);
  return std::nullopt;
}

}  // namespace

AppRefreshEnd shtcAppRefreshMatch(AppRefresh& r) {
  for (int32_t i = 0; r.serverRefs && i < r.serverRefs->valueCount; ++i) {
    const TypedOptionGroup* server = shtcReferencedGroup(r.serverRefs->values[i]);
    if (!server || server->id != SHTC_GROUP_SERVER) continue;
    size_t index = existingIndex(r, server);
    if (index != kNoMatch) {
      if (AppRefreshEnd end = update(r, index, server)) return end;
      continue;
    }
    if (AppRefreshEnd end = admit(r, server)) return end;
  }
  return std::nullopt;
}

}  // namespace hq
