#include "hatcher/core/launching/launch_wait.h"

#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/launch_service.h"
#include "hatcher/launch/launch_time_out.h"
#include "hatcher/launch/services/shared_waiter.h"
#include "runtime/clock/wait.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// The configuration lock is held for the whole wait, so the wait always ends: a caller that
// asks for no limit gets the definition's launch time-out.
int32_t boundedWait(const ServerDef* def, int32_t asked) {
  if (asked >= 0) return asked;
  return shtcLaunchTimeOutMs(def);
}

// The launched server did not come in time: its process is stopped and it leaves the table.
// When it has left already, its end was posted on the event, or the wait's own failure stands.
Status waitFailed(HatcherState* state, ServerDef* def, ShtcLaunchWait* wait, const uint8_t key[16],
                  HostEvent* event, Status status) {
  HQ_LOG_MSG(state->logger, LOG_DEBUG, status);
  uint32_t code = 0;
  if (!shtcLaunchedServerDrop(state, key) && event->hqEventGetCode(&code) == HQ_OK) {
    wait->endCode = code;
    return code;
  }
  if (status != HQ_E_TIMEOUT) return status;
  HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_E_LAUNCH_TIMEOUT, int(def->nameLength), def->name, wait->id);
  HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, SHTC_E_LAUNCH_TIMEOUT, int(def->nameLength), def->name,
                   wait->id);
  return SHTC_E_LAUNCH_TIMEOUT;
}

Status waitFor(HatcherState* state, ServerDef* def, ShtcLaunchWait* wait, const uint8_t key[16],
               HostEvent* event) {
  wait->stage = ShtcLaunchStage::kWaited;
  Status status = hqWait(nullptr, 1, &event, nullptr, 1, boundedWait(def, wait->waitMilliseconds));
  if (status != HQ_OK) return waitFailed(state, def, wait, key, event, status);
  uint32_t code = 0;
  event->hqEventGetCode(&code);
  wait->endCode = code;
  return code;
}

}  // namespace

bool shtcLaunchedServerDrop(HatcherState* state, const uint8_t key[16]) {
  MapNode* node = state->launchedServers->hqMapFind(HQ_MAP_HOLD, reinterpret_cast<const char16_t*>(key), 16);
  if (!node) return false;
  auto* child = static_cast<ChildRec*>(node->value);
  if (child->terminate) child->terminate(child);
  state->launchedServers->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
  return true;
}

Status shtcLaunchAndWait(HatcherState* state, ServerDef* def, ShtcLaunchWait* wait, uint8_t key[16],
                         StatusSink* sink) {
  if (!def->launchService) return SHTC_E_NO_LAUNCH_SERVICE;
  SharedWaiter* waiter = shtcWaiterMake(state);
  if (!waiter) {
    hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_E_EVENT_CREATE, wait->id);
    return SHTC_E_EVENT_CREATE;
  }
  LaunchArgs args{};
  args.port = wait->port;
  args.sharedCompletion = waiter;
  wait->stage = ShtcLaunchStage::kLaunchFailed;
  Status status = shtcLaunch(def->launchService, &args, key, sink);
  if (status == HQ_OK) status = waitFor(state, def, wait, key, waiter->event);
  shtcWaiterDrop(waiter);
  return status;
}

}  // namespace hq
