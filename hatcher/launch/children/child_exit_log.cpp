// The exit table: what a launched server's exit status means, how it is logged, and the end
// reason the child keeps.
#include "hatcher/config/server_def.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The end reason of an exit status with a meaning of its own; 0 for every other status. The
// message of a reason is the status one above it.
Status reasonOf(uint32_t exitStatus) {
  if (exitStatus >= 102 && exitStatus <= 116) return SHTC_E_EXIT_102 + 2 * (exitStatus - 102);
  switch (exitStatus) {
    case 17: return SHTC_E_EXIT_17;
    case 207: return SHTC_E_EXIT_207;
    case 209: return SHTC_E_EXIT_209;
    case 210: return SHTC_E_EXIT_210;
    default: return 0;
  }
}

}  // namespace

void shtcChildExitLog(HatcherState* state, ChildRec* child, uint32_t exitStatus) {
  const char16_t* name = child->serverName ? child->serverName : u"";
  int nameLength = static_cast<int>(child->serverNameLength);
  // A server's own failure status: the operator sees it, whatever the level of the details.
  if (exitStatus >= 1 && exitStatus <= 7) {
    HQ_LOG_TEXT(state->logger, LOG_WARN, "The server process (%.*s) exited with status code %u.",
                nameLength, name, exitStatus);
    return;
  }
  Status reason = reasonOf(exitStatus);
  if (reason) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, reason + 1, name);
  } else if (child->watched && !child->registered) {
    reason = SHTC_E_EXIT_OTHER;
    HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_MSG_EXIT_OTHER, name, exitStatus);
  } else {
    HQ_LOG_TEXT(state->logger, LOG_DEBUG,
                "Previously launched server (%.*s) process exited with status code (%u).",
                nameLength, name, exitStatus);
    return;
  }
  if (child->watched && !child->registered && child->serverDef) {
    uint64_t clear = 0;
    child->serverDef->earlyEnd.compare_exchange_strong(clear, 1);
  }
  child->endReason = reason;
}

}  // namespace hq
