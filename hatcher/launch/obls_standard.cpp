/*
 * Picks a launch mode from the server definition and its configuration, and makes the standard
 * launch service with it.
 */
#include "hatcher/launch/obls_standard.h"

#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"

namespace hq {

// The order of the tests decides: port slots win over a pooled logical server, and SSL options
// count only when neither holds.
LaunchMode oblsChooseMode(const ServerDef* def, const HatcherConfig* config, bool delayedAllowed) {
  if (def->portSlotCount > 0) return LaunchMode::kMultiUser;
  if (def->logicalServer && def->logicalServer->pooled) return LaunchMode::kPooled;
  if (delayedAllowed && config->sslOptions) return LaunchMode::kDelayedConnection;
  return LaunchMode::kPlain;
}

LaunchService* oblsStandardCreate(ServerDef* def, HatcherConfig* config) {
  return oblsPoolNew<StandardLaunchService>(config, config, def, oblsChooseMode(def, config, true));
}

}  // namespace hq
