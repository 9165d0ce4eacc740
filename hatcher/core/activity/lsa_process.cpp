// ProcessIdentifier: the process id a launched server reports of itself. It is what the release
// signals when the server started under another process (a launcher that exits), so a
// difference from the process started is worth a line.
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/activity/launched_server_activity.h"
#include "hatcher/core/activity/lsa_prologue.h"
#include "hatcher/launch/children/child_rec.h"
#include "runtime/frame/log.h"
#include "runtime/textutil/text_number.h"

namespace hq {

Status shtcLsaProcessIdentifier(Component* component, CallCtx* ctx, const RuxUuid* uniqueId, int64_t pid) {
  LsaCall call(component, ctx, uniqueId, "ProcessIdentifier", SHTC_LSA_GENERATION);
  if (!call.ok()) return call.answer();
  ChildRec* child = call.child();
  child->reportedPid.store(static_cast<uint64_t>(pid));
  if (child->processIdText && pid != hqStrToInt16(child->processIdText))
    HQ_LOG_MSG(call.state()->logger, LOG_INFO, SHTC_MSG_PROCESS_ID, child->processIdText,
               int(child->childId), int32_t(pid));
  return HQ_OK;
}

}  // namespace hq
