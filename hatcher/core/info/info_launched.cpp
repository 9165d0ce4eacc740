// ListLaunchedServers and ListAbandonedServers: one walk over the launched-server table. A
// launched server is current while it is not closed and of the configuration generation in use;
// the launched list shows the current servers that have registered, the abandoned list every
// other one whose process exists. A current server still starting is waited for, but the whole
// call waits at most 500 ms for such servers, however many there are: the walk holds the
// configuration lock shared, and a refresh waits behind it.
#include <chrono>

#include "hatcher/core/hatcher_information.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/info/info_arrays.h"
#include "hatcher/core/info/info_call.h"
#include "hatcher/core/info/info_filter.h"
#include "hatcher/core/info/info_permission.h"
#include "hatcher/launch/children/child_rec.h"
#include "hq/hqequ.h"

namespace hq {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kStartingWait{500};

enum LaunchedColumn : uint32_t { kLaunchedLogical, kLaunchedServer, kLaunchedClass, kLaunchedOwner, kLaunchedId };

bool isCurrent(const HatcherState* state, const ChildRec* child) {
  return !child->closed && child->configGeneration == state->generation.load();
}

// A registered server is known by the connection it registered on.
bool registered(const ChildRec* child) {
  return child->registrationConnection.load(std::memory_order_acquire) != 0;
}

class LaunchedWalk {
 public:
  LaunchedWalk(InfoCall& call, InfoFilter& filter, bool abandoned)
      : call_(call), filter_(filter), abandoned_(abandoned),
        arrays_(call.ctx(), {RUX_ARRAY_STRING, RUX_ARRAY_STRING, RUX_ARRAY_UUID, RUX_ARRAY_STRING,
                             RUX_ARRAY_UUID}),
        deadline_(Clock::now() + kStartingWait) {}

  // The status and whether it is the runtime's (returned as it is) or the method's own (the call
  // fails with it).
  Status run(bool* runtimeFailure);
  InfoArrays& arrays() { return arrays_; }

 private:
  bool shown(ChildRec* child);
  bool startedInTime(ChildRec* child);
  Status append(const ChildRec* child);

  InfoCall& call_;
  InfoFilter& filter_;
  bool abandoned_;
  InfoArrays arrays_;
  Clock::time_point deadline_;
};

Status LaunchedWalk::run(bool* runtimeFailure) {
  *runtimeFailure = true;
  if (Status status = arrays_.make(InfoArrays::kGrowth)) return status;
  HostMap* table = call_.state()->launchedServers;
  bool secured = call_.state()->accessSecurity;
  Status status = HQ_OK;
  MapNode* node = table->hqMapNext(HQ_MAP_HOLD, nullptr);
  while (node && status == HQ_OK) {
    auto* child = static_cast<ChildRec*>(node->value);
    bool granted = true;
    if (child && shown(child)) {
      if (secured) status = shtcInfoMayListLaunched(call_, child, &granted);
      if (status != HQ_OK) *runtimeFailure = false;
      else if (granted) status = append(child);
    }
    MapNode* next = status == HQ_OK ? table->hqMapNext(HQ_MAP_HOLD, node) : nullptr;
    table->hqMapUnhold(node);
    node = next;
  }
  return status;
}

bool LaunchedWalk::shown(ChildRec* child) {
  if (!child->process) return false;
  if (isCurrent(call_.state(), child) == abandoned_) return false;
  if (!registered(child) && child->configGeneration == call_.state()->generation.load() &&
      !startedInTime(child))
    return false;
  return filter_.passes(child->logicalServerName, child->logicalServerNameLength, child->serverName,
                        child->serverNameLength);
}

// A server of the current generation that has not registered: its start is waited for with what
// is left of the call's time.
bool LaunchedWalk::startedInTime(ChildRec* child) {
  if (!child->startSignal) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  uint32_t code = 1;
  if (child->startSignal->wait(int32_t(left.count() > 0 ? left.count() : 0)) != HQ_OK ||
      child->startSignal->postedCode(&code) != HQ_OK || code != 0)
    return false;
  return registered(child);
}

Status LaunchedWalk::append(const ChildRec* child) {
  if (Status status = arrays_.reserveRow()) return status;
  Status status = arrays_.setString(kLaunchedLogical, child->logicalServerName, child->logicalServerNameLength);
  if (status == HQ_OK) status = arrays_.setString(kLaunchedServer, child->serverName, child->serverNameLength);
  uint64_t ownerLength = 0;
  const char16_t* owner = shtcChildOwner(child, &ownerLength);
  if (status == HQ_OK) status = arrays_.setString(kLaunchedOwner, owner, ownerLength);
  if (status != HQ_OK) return status;
  arrays_.setUuid(kLaunchedClass, child->classId);
  arrays_.setUuid(kLaunchedId, child->serverUuid);
  arrays_.commitRow();
  return HQ_OK;
}

Status listLaunched(Component* component, CallCtx* ctx, RuxString* serverFilter, bool abandoned,
                    RuxArray** logicalServers, RuxArray** serverComponents, RuxArray** serverClasses,
                    RuxArray** processOwners, RuxArray** serverIDs) {
  *logicalServers = *serverComponents = *serverClasses = *processOwners = *serverIDs = nullptr;
  InfoCall call(component, ctx);
  InfoFilter filter;
  if (!call.state()) return call.fail(SHTC_E_CONFIG_BUSY);
  if (filter.make(call.state()->pool, serverFilter) != HQ_OK) return call.postAndFail(HQ_E_NOMEM);
  if (Status status = call.holdConfig(InfoCall::Busy::kPost)) return call.fail(status);
  LaunchedWalk walk(call, filter, abandoned);
  bool runtimeFailure = true;
  Status status = walk.run(&runtimeFailure);
  if (status == HQ_OK)
    status = walk.arrays().handOut(
        {logicalServers, serverComponents, serverClasses, processOwners, serverIDs});
  return status == HQ_OK || runtimeFailure ? status : call.fail(status);
}

}  // namespace

Status shtcInfoListLaunchedServers(Component* component, CallCtx* ctx, RuxString* serverFilter,
                                   RuxArray** logicalServers, RuxArray** serverComponents,
                                   RuxArray** serverClasses, RuxArray** processOwners,
                                   RuxArray** serverIDs) {
  return listLaunched(component, ctx, serverFilter, false, logicalServers, serverComponents,
                      serverClasses, processOwners, serverIDs);
}

Status shtcInfoListAbandonedServers(Component* component, CallCtx* ctx, RuxString* serverFilter,
                                    RuxArray** logicalServers, RuxArray** serverComponents,
                                    RuxArray** serverClasses, RuxArray** processOwners,
                                    RuxArray** serverIDs) {
  return listLaunched(component, ctx, serverFilter, true, logicalServers, serverComponents,
                      serverClasses, processOwners, serverIDs);
}

}  // namespace hq
