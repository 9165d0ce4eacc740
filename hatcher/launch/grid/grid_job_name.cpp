/*
 * Builds a grid child's job name in a local string and gives the child a pool copy; a name set
 * from the client's user survives, because the default form builds one only where none is set.
 */
#include "hatcher/launch/grid/grid_job_name.h"

#include <cstring>
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/launch_client.h"
#include "hatcher/launch/grid/obls_grid.h"
#include "runtime/frame/log.h"
#include "runtime/guid/guid_text.h"

namespace hq {
namespace {

// The parts joined by "_" become the child's job name, from the hatcher's pool.
Status setJobName(GridChildRec* child, std::u16string_view user) {
  Guid key;
  std::memcpy(&key, child->serverUuid, sizeof key);
  char16_t keyText[kGuidTextLength];
  hqGuidToText16(&key, keyText);
  std::u16string name;
  if (!user.empty()) name.append(user).append(u"_");
  // The key text goes in by length, as its array has no room for a NUL. User "ann" and server "S1"
  // give "ann_S1_" plus 36 units, 43 in all.
  name.append(child->serverName ? child->serverName : u"", child->serverNameLength)
      .append(u"_")
      .append(keyText, kGuidTextLength);
  HatcherState* state = child->hatcher;
  char16_t* copy = poolTextCopy(state->pool, name.data(), name.size());
  if (!copy) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  // Set only once the copy exists, so a failed allocation leaves the child's name and length as
  // they were.
  child->jobName = copy;
  child->jobNameLength = name.size();
  return HQ_OK;
}

}  // namespace

Status oblsGridClientJobName(GridChildRec* child) {
  uint32_t length = 0;
  const char16_t* user = child->connection ? child->connection->user(&length) : nullptr;
  // No user is no failure: the job name stays untouched for the default form to fill.
  if (!user || length == 0) return HQ_OK;
  return setJobName(child, {user, length});
}

// oblsGridJobOptions calls this before fillDescription, which copies the name's pointer and length
// into the request.
Status oblsGridDefaultJobName(GridChildRec* child) {
  return child->jobName ? HQ_OK : setJobName(child, {});
}

}  // namespace hq
