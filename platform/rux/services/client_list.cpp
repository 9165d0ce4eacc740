/*
 * Copies client sessions into three runtime arrays of equal length. They are built in a local
 * holder that frees them on any early return, and reach the caller only once all are complete.
 */
#include "platform/rux/services/client_list.h"

#include <string>
#include <utility>

#include "platform/rux/runtime_memory.h"
#include "platform/rux/services/service_text.h"

namespace hq::rux {

namespace {

// The arrays made so far go with their strings.
struct MadeClientArrays {
  RuxArray* users = nullptr;
  RuxArray* hosts = nullptr;
  RuxArray* times = nullptr;

  // Frees whatever the holder still has. Strings not yet made are null in the zeroed arrays, so a
  // half-filled array can go the same way.
  ~MadeClientArrays() {
    for (RuxArray* array : {users, hosts, times})
      if (array) freeArray(array, true);
  }
};

}  // namespace

Status clientArrays(const std::vector<ClientSession>& sessions, RuxArray** users,
                    RuxArray** hosts, RuxArray** enterTimes) {
  MadeClientArrays made;
  uint64_t count = sessions.size();
  Status status = makeArray(RUX_ARRAY_STRING, count, &made.users);
  if (status == HQ_OK) status = makeArray(RUX_ARRAY_STRING, count, &made.hosts);
  if (status == HQ_OK) status = makeArray(RUX_ARRAY_DATE_TIME, count, &made.times);
  // Runs only when all three arrays exist, and stops at the first string that cannot be made.
  for (uint64_t i = 0; status == HQ_OK && i < count; ++i) {
    status = makeStringOf(sessions[i].user, &made.users->strings()[i]);
    if (status == HQ_OK) status = makeStringOf(sessions[i].host, &made.hosts->strings()[i]);
    static_cast<double*>(made.times->elements)[i] = sessions[i].enterTime;
  }
  // From here nothing can fail. Each exchange empties the holder, so its destructor leaves the
  // arrays handed out alone.
  if (status != HQ_OK) return status;
  *users = std::exchange(made.users, nullptr);
  *hosts = std::exchange(made.hosts, nullptr);
  *enterTimes = std::exchange(made.times, nullptr);
  return HQ_OK;
}

}  // namespace hq::rux
