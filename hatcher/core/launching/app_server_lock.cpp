// The application-server lock: launches and server calls hold it shared, a refresh of the
// application server exclusively.
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/activity/launched_servers.h"
#include "runtime/frame/log.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// Holds an application server's lock shared while a server definition is in use. The lock call
// reads the refresh mode before it waits. Unless the mode is idle, it copies the id and name
// first, since a refresh may replace the definition meanwhile, and looks the definition up again
// once it has the lock. The unlock finds the lock through the definition, so it needs the pointer
// the lock call left, and only when locked came back 1.
AppServerRec* appServerOf(const ServerDef* def) {
  return def && def->logicalServer ? def->logicalServer->appServer : nullptr;
}

bool sameText(const char16_t* text, uint64_t length, const std::u16string& other) {
  return text && hqStrEqualNoCase16(text, length, other.data(), other.size());
}

// The definition of that name under the application server of that id, as the refresh left it.
ServerDef* findAgain(HatcherConfig* config, const std::u16string& appId, const std::u16string& name) {
  for (int32_t a = 0; a < config->appServerCount; ++a) {
    AppServerRec* app = config->appServers[a];
    if (!sameText(app->id, app->idLength, appId)) continue;
    for (int32_t l = 0; l < app->logicalServerCount; ++l) {
      LogicalServerDef* logical = app->logicalServers[l];
      for (int32_t s = 0; s < logical->serverCount; ++s)
        if (sameText(logical->servers[s]->name, logical->servers[s]->nameLength, name))
          return logical->servers[s];
    }
    return nullptr;
  }
  return nullptr;
}

}  // namespace

Status shtcAppServerLock(HatcherConfig* config, ServerDef** def, uint8_t noWait, uint8_t* locked) {
  *locked = 0;
  AppServerRec* app = appServerOf(*def);
  // A definition with no application server has nothing to lock: the call succeeds with locked
  // still 0.
  if (!app) return HQ_OK;
  uint64_t mode = app->mode.value.load();
  std::u16string appId, name;
  if (mode != SHTC_APPSERVER_IDLE) {
    appId.assign(app->id ? app->id : u"", app->idLength);
    name.assign((*def)->name ? (*def)->name : u"", (*def)->nameLength);
  }
  // Only noWait together with a refresh that shuts servers down gives up at once; noWait in
  // another mode still waits.
  bool wait = !(noWait && mode == SHTC_APPSERVER_REFRESHING_SHUTDOWN);
  if (app->lock->hqLockAcquire(0, wait) != HQ_OK) {
    HQ_LOG_TEXT(config->hatcher->logger, LOG_DEBUG,
                "Server hatcher is not going to wait for application server lock due to request "
                "of shutting down servers during refresh.");
    return SHTC_E_SERVER_UNKNOWN;
  }
  *locked = 1;
  if (mode == SHTC_APPSERVER_IDLE) return HQ_OK;
  if (ServerDef* again = findAgain(config, appId, name)) {
    *def = again;
    return HQ_OK;
  }
  // The definition did not survive the refresh, so the lock goes back here and the caller has
  // nothing to unlock.
  app->lock->hqLockRelease();
  *locked = 0;
  *def = nullptr;
  return SHTC_E_SERVER_UNKNOWN;
}

void shtcAppServerUnlock(uint64_t, ServerDef* def) {
  if (AppServerRec* app = appServerOf(def)) app->lock->hqLockRelease();
}

}  // namespace hq
