// KillSpawnedServer: an administrator ends one launched server's process.
#include <cstring>

#include "hatcher/class/component.h"
#include "hatcher/core/admin/admin_call.h"
#include "hatcher/core/hatcher_administration.h"
#include "hatcher/core/activity/launched_servers.h"

namespace hq {

// The stop goes by the 16 bytes of serverID, which must not be null; a failed stop fails the call
// with that status.
Status shtcKillSpawnedServer(Component* component, CallCtx* ctx, const RuxUuid* serverID) {
  HatcherState* state = component->state;
  uint8_t key[16];
  std::memcpy(key, serverID->bytes, sizeof key);
  // What the stop reports goes to the call's own sink, or the hatcher's when it has none.
  Status status = shtcStopServer(state, key, 0, shtcCallSink(ctx, state));
  return status == HQ_OK ? HQ_OK : shtcFailCall(ctx, status);
}

}  // namespace hq
