/*
 * Turns the hatcher's requests to a launched server into remote calls on one connection.
 * Registration runs asynchronously: a query for the server's interface, then SetActivity on it,
 * both answered through answered(), with the outcome told to the waiting SetActivityDone. The
 * later requests block in call(), which gets its interface through reference() and keeps it in a
 * cell for the next use. The mutex guards those cells while they are filled or handed back.
 * release() must be the last use, because it deletes the object.
 */
#include "hatcher/core/activity/launched_server_link.h"

#include <utility>

#include "hq/launched_server_iface.h"

namespace hq {

Status LaunchedServerLink::reference(const RuxUuid& iid, RuxPeerRef* cell, RuxPeerRef* out) {
  // The lock is held across the query, so a second caller waits and then finds the cell filled
  // instead of asking again. Callers get a copy and make their own call without the lock.
  std::lock_guard lock(mutex_);
  if (!cell->exportId) {
    if (Status status = connection_->query(connection_->root(), iid, cell); status != HQ_OK)
      return status;
  }
  *out = *cell;
  return HQ_OK;
}

Status LaunchedServerLink::call(const RuxUuid& iid, RuxPeerRef* cell, uint16_t index,
                                const RuxCallInput* inputs, uint32_t count, uint32_t timeoutMs) {
  RuxPeerRef target;
  if (Status status = reference(iid, cell, &target); status != HQ_OK) return status;
  uint32_t result = 0;
  Status status = connection_->call(target, index, inputs, count, timeoutMs, &result);
  // A transport failure wins; otherwise the method's own result is returned, so a delivered call
  // that answered 5 returns 5.
  return status != HQ_OK ? status : result;
}

void LaunchedServerLink::askSetActivity(std::u16string uniqueId, std::u16string hatcherName,
                                        SetActivityDone* done) {
  // The members are set before the query goes out, because its answer may arrive before queryAsync
  // returns.
  uniqueId_ = std::move(uniqueId);
  hatcherName_ = std::move(hatcherName);
  setActivityDone_ = done;
  Status status = connection_->queryAsync(connection_->root(), launched::kLaunchedRuxServer, this);
  if (status != HQ_OK) setActivityOver(status);
}

void LaunchedServerLink::answered(Status status, uint32_t result, const RuxPeerRef& ref) {
  // This runs once for the query, where ref matters, and once for the call, where result matters;
  // settingActivity_ tells them apart. A failure at either stage goes straight to setActivityOver.
  if (status == HQ_OK && !settingActivity_) {
    {
      std::lock_guard lock(mutex_);
      launched_ = ref;
    }
    // Set before the call is sent, since its answer may come on another thread before callAsync
    // returns.
    settingActivity_ = true;
    status = callSetActivity();
    if (status == HQ_OK) return;  // its answer comes
  } else if (status == HQ_OK) {
    status = result;
  }
  setActivityOver(status);
}

Status LaunchedServerLink::callSetActivity() {
  RuxCallInput inputs[3];
  inputs[0].kind = RUX_ARG_STRING;
  inputs[0].text = uniqueId_.data();
  inputs[0].units = uint32_t(uniqueId_.size());
  inputs[1].kind = RUX_ARG_STRING;
  inputs[1].text = hatcherName_.data();
  inputs[1].units = uint32_t(hatcherName_.size());
  inputs[2].kind = RUX_ARG_INTERFACE;
  inputs[2].iid = launched::kLaunchedServerActivity;
  return connection_->callAsync(launched_, launched::kSetActivityMethod, inputs, 3, this);
}

void LaunchedServerLink::setActivityOver(Status status) {
  if (status != HQ_OK && status != HQ_E_TIMEOUT && status != HQ_E_CLOSED)
    status = HQ_E_NOT_SUPPORTED;
  // Nothing here or in the callers touches the link after this.
  setActivityDone_->setActivityDone(status);
}

Status LaunchedServerLink::abandon(CallCtx*) {
  return call(launched::kLaunchedRuxServer, &launched_, launched::kAbandonMethod, nullptr, 0,
              kCallTimeoutMs);
}

Status LaunchedServerLink::close(CallCtx*) {
  return call(launched::kLaunchedRuxServer, &launched_, launched::kCloseMethod, nullptr, 0,
              kCallTimeoutMs);
}

Status LaunchedServerLink::administration(CallCtx*) {
  RuxPeerRef found;
  // Only the cached cell matters here; stopServer and deferredStopServer then use it without a
  // second query.
  return reference(launched::kServerAdministration, &administration_, &found);
}

Status LaunchedServerLink::stopServer(CallCtx*) {
  return call(launched::kServerAdministration, &administration_, launched::kStopServerMethod,
              nullptr, 0, kCallTimeoutMs);
}

Status LaunchedServerLink::deferredStopServer(CallCtx*) {
  return call(launched::kServerAdministration, &administration_,
              launched::kDeferredStopServerMethod, nullptr, 0, kCallTimeoutMs);
}

Status LaunchedServerLink::beginReconnectListen(CallCtx*, uint32_t port) {
  RuxPeerRef target;
  // Resolved separately so that a missing interface gets a different status from a failed call.
  // The call below then finds the cell filled.
  if (reference(launched::kLaunchedRuxServer, &launched_, &target) != HQ_OK) return HQ_E_RUX_NO_INTERFACE;
  RuxCallInput input;
  input.kind = RUX_ARG_I32;
  input.i32 = static_cast<int32_t>(port);
  Status status = call(launched::kLaunchedRuxServer, &launched_, launched::kBeginReconnectListenMethod,
                       &input, 1, kCallTimeoutMs);
  return status == HQ_OK ? HQ_OK : HQ_E_LAUNCHED_SERVER_ERROR;
}

// The peer drops every use this side held when the connection ends; the references are handed
// back first so that a peer that keeps the connection a moment longer sees them go.
void LaunchedServerLink::release(CallCtx*) {
  {
    std::lock_guard lock(mutex_);
    // An exportId of 0 marks an interface that was never obtained, so there is nothing to hand
    // back.
    for (RuxPeerRef* ref : {&launched_, &administration_})
      if (ref->exportId) connection_->release(*ref);
  }
  connection_->release(connection_->root());
  connection_->close();
  delete this;
}

}  // namespace hq
