// The end of a client's wait for the server launched for it: a server that did not take the
// client within the launch time-out is not waited for any more. It would keep the client's socket
// and its place among the running servers, and outlive the hatcher: its process group is ended,
// and its exit takes it out of the table as any server's does. This runs on the listener's own
// thread, which is why nothing here waits.
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/children/child_rec.h"
#include "runtime/frame/log.h"

namespace hq {

void shtcBridgeHandOverTimedOut(BridgeConversation* conversation) {
  auto* state = static_cast<HatcherState*>(conversation->state);
  MapNode* node = state->launchedServers->hqMapFind(
      HQ_MAP_HOLD, reinterpret_cast<const char16_t*>(conversation->launchedKey),
      sizeof conversation->launchedKey);
  if (!node) return;
  auto* child = static_cast<ChildRec*>(node->value);
  const char16_t* name = child->serverName ? child->serverName : u"";
  HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_E_LAUNCH_TIMEOUT, int(child->serverNameLength), name,
             child->processIdText ? child->processIdText : u"");
  if (child->terminate) child->terminate(child);
  state->launchedServers->hqMapUnhold(node);
}

}  // namespace hq
