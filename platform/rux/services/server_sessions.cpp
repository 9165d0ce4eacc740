/*
 * Answers session queries from a list of the hosting server's clients, fetched anew through the
 * shared ServerAdmin on each call. Listing drops the clients whose user does not pass the filter,
 * then fills three arrays of equal length in which one index describes one client. Using a session
 * looks its id up in such a list and hands out a new counted reference. Outputs are stored only
 * once everything has succeeded, and a shortage of memory, whether thrown or returned, ends as a
 * refused call.
 */
#include "platform/rux/services/server_sessions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/rux/runtime_memory.h"
#include "platform/rux/services/call_failure.h"
#include "platform/rux/services/hosted_clients.h"
#include "platform/rux/services/server_admin.h"
#include "platform/rux/services/session_object.h"
#include "platform/rux/services/wall_clock.h"
#include "runtime/unicode/case_map.h"

namespace hq::rux {

namespace {

// Whole seconds since `lastActive`: 0 for a time ahead of the clock, the largest 32-bit count
// for one too far back.
int32_t inactiveSeconds(double lastActive, double now) {
  // Rounds down to whole seconds: a silence of 12.9 seconds counts as 12.
  double seconds = std::floor(now - lastActive);
  // The negated comparison also sends NaN to 0, which "seconds <= 0" would let through.
  if (!(seconds > 0)) return 0;
  constexpr double kLargest = std::numeric_limits<int32_t>::max();
  // The cap has to come before the cast, because converting a double outside the range of int32_t
  // is undefined.
  return seconds >= kLargest ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(seconds);
}

// A null or empty filter lets every client pass. Otherwise the whole name is compared without
// regard to case, so "ann" finds "ANN" but not "Anna".
bool ownedBy(const HostedClient& client, const RuxString* filter) {
  if (!filter || filter->units() == 0) return true;
  return hqStrEqualNoCase16(client.user.data(), client.user.size(), filter->text(),
                            filter->units());
}

// The arrays made so far go with their strings.
struct MadeSessionArrays {
  RuxArray* ids = nullptr;
  RuxArray* owners = nullptr;
  RuxArray* inactive = nullptr;

  ~MadeSessionArrays() {
    for (RuxArray* array : {ids, owners, inactive})
      if (array) freeArray(array, true);
  }
};

Status sessionArrays(const std::vector<HostedClient>& clients, MadeSessionArrays* made) {
  uint64_t count = clients.size();
  Status status = makeArray(RUX_ARRAY_UUID, count, &made->ids);
  if (status == HQ_OK) status = makeArray(RUX_ARRAY_STRING, count, &made->owners);
  if (status == HQ_OK) status = makeArray(RUX_ARRAY_I32, count, &made->inactive);
  // One clock reading serves all rows, so their silent times can be compared with each other.
  double now = secondsNow();
  for (uint64_t i = 0; status == HQ_OK && i < count; ++i) {
    const HostedClient& client = clients[i];
    made->ids->uuids()[i] = client.sessionId;
    status = makeString(static_cast<uint32_t>(client.user.size()), &made->owners->strings()[i]);
    if (status != HQ_OK) break;
    std::copy(client.user.begin(), client.user.end(), made->owners->strings()[i]->text());
    static_cast<int32_t*>(made->inactive->elements)[i] = inactiveSeconds(client.lastActive, now);
  }
  return status;
}

}  // namespace

Status ServerSessions::sessionList(CompRef*, CallCtx* ctx, RuxString* userFilter,
                                   RuxArray** sessionIds, RuxArray** owners,
                                   RuxArray** inactiveTimes) {
  if (!sessionIds || !owners || !inactiveTimes) return refuseCall(ctx, HQ_E_INVALID_ARG);
  // Owns the arrays until the handover at the end, where each exchange leaves null behind so that
  // the destructor does not free what the caller now holds. On a refusal it frees whatever was
  // made.
  MadeSessionArrays made;
  try {
    std::vector<HostedClient> clients;
    if (!admin_.hostedClients(&clients)) return refuseCall(ctx, HQ_E_NOT_SUPPORTED);
    std::erase_if(clients, [&](const HostedClient& client) { return !ownedBy(client, userFilter); });
    if (Status status = sessionArrays(clients, &made); status != HQ_OK) return refuseCall(ctx, status);
  } catch (const std::bad_alloc&) {
    return refuseCall(ctx, HQ_E_NOMEM);
  }
  *sessionIds = std::exchange(made.ids, nullptr);
  *owners = std::exchange(made.owners, nullptr);
  *inactiveTimes = std::exchange(made.inactive, nullptr);
  return HQ_OK;
}

Status ServerSessions::useSession(CompRef*, CallCtx* ctx, const RuxUuid* sessionId,
                                  RuxInterface** retval) {
  if (!sessionId || !retval) return refuseCall(ctx, HQ_E_INVALID_ARG);
  try {
    std::vector<HostedClient> clients;
    if (!admin_.hostedClients(&clients)) return refuseCall(ctx, HQ_E_NOT_SUPPORTED);
    bool served = std::any_of(clients.begin(), clients.end(), [&](const HostedClient& client) {
      return client.sessionId == *sessionId;
    });
    // The id is checked only at this moment; the reference made below keeps a copy of it and no
    // tie to the client.
    if (!served) return refuseCall(ctx, HQ_E_CLUSTER_SESSION_NOT_FOUND);
  } catch (const std::bad_alloc&) {
    return refuseCall(ctx, HQ_E_NOMEM);
  }
  SessionObject* session = SessionObject::make(*sessionId);
  if (!session) return refuseCall(ctx, HQ_E_NOMEM);
  *retval = session;
  return HQ_OK;
}

}  // namespace hq::rux
