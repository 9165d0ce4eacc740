// RefreshApplicationServer, step 11: the definitions the metadata server no longer lists go, and
// the servers launched for them are abandoned.
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/admin/admin_refresh_app_server.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/activity/launched_servers.h"
#include "hatcher/launch/children/child_rec.h"
#include "hq/hqruxsam.h"

namespace hq {
namespace {

// Destroying this definition destroys the application server's record with its last logical
// server (and the lock this refresh holds on it).
bool endsApplicationServer(const AppRefresh& r, const ServerDef* def) {
  const LogicalServerDef* logical = def->logicalServer;
  return r.app && logical && logical->serverCount == 1 && logical->appServer == r.app &&
         r.app->logicalServerCount == 1;
}

// The launched server stays in the launched-server table until its process ends, counted as
// abandoned; it no longer names the definition that is about to go.
void abandonLaunched(AppRefresh& r, ServerDef* def) {
  shtcAppRefreshEachChild(r.state, [&](ChildRec* child) {
    if (child->serverDef != def) return;
    if (!child->closed) shtcAppRefreshCloseChild(r, child);
    child->serverDef = nullptr;
  });
}

}  // namespace

void shtcAppRefreshCloseChild(AppRefresh& r, ChildRec* child) {
  uint8_t cancelled = 0;
  shtcChildMarkClosed(r.state, r.ctx, child, 1, 0, &cancelled);
  if (!cancelled) return;
  child->callbackConnection->release();
  child->callbackConnection = nullptr;
}

void shtcAppRefreshRemove(AppRefresh& r) {
  for (size_t i = 0; i < r.existing.size(); ++i) {
    if (r.marks[i] != AppRefreshMark::kUnlisted) continue;
    ServerDef* def = r.existing[i];
    abandonLaunched(r, def);
    if (endsApplicationServer(r, def)) shtcAppRefreshLetGo(r);
    def->destroy(def);
  }
}

}  // namespace hq
