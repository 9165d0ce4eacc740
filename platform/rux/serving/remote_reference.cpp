/*
 * Forwards calls on a peer's exported object across the connection link, and counts local uses so
 * that the peer's single use goes back once. Each operation runs inside link->with, which supplies
 * the connection; query wraps the reference it finds in a new object sharing the same side.
 */
#include "platform/rux/serving/remote_reference.h"

#include <new>

#include "platform/rux/serving/component_object.h"
#include "platform/rux/serving/peer_call_status.h"
#include "platform/rux/serving/remote_call_values.h"

namespace hq::rux {

RemoteReference* RemoteReference::make(std::shared_ptr<const RemoteSide> side,
                                       const wire::WireRef& ref) {
  // The side is copied, not moved, because the failure path below still needs its link.
  auto* made = new (std::nothrow) RemoteReference(side, ref);
  if (!made) side->link->with([&](transport::RemoteConnection& c) { return c.release(ref); });
  return made;
}

RemoteReference::RemoteReference(std::shared_ptr<const RemoteSide> side, const wire::WireRef& ref)
    : side_(std::move(side)), ref_(ref) {}

Status RemoteReference::addRef(CallCtx*, uint32_t* count) {
  uint64_t now = uses_.fetch_add(1) + 1;
  if (count) *count = static_cast<uint32_t>(now);
  return HQ_OK;
}

Status RemoteReference::release(CallCtx*, uint32_t* count) {
  // fetch_sub yields the old count: from 2, now is 1 and the object stays; from 1, now is 0 and
  // this caller alone deletes it.
  uint64_t now = uses_.fetch_sub(1) - 1;
  if (count) *count = static_cast<uint32_t>(now);
  if (now) return HQ_OK;
  // A connection that ended has dropped the uses already.
  side_->link->with([&](transport::RemoteConnection& c) { return c.release(ref_); });
  delete this;
  return HQ_OK;
}

std::chrono::milliseconds RemoteReference::timeout(uint32_t timeoutMs) const {
  // Zero selects the side's default, 30000 ms unless set otherwise; 500 gives 500 ms.
  return std::chrono::milliseconds(timeoutMs ? timeoutMs : side_->timeoutMs);
}

Status RemoteReference::query(CallCtx*, const RuxUuid& iid, RuxRemoteInterface** out,
                              uint32_t timeoutMs) {
  if (!out) return HQ_E_INVALID_ARG;
  *out = nullptr;
  wire::WireRef found;
  Status status = side_->link->with([&](transport::RemoteConnection& c) {
    return c.query(ref_, iid, &found, timeout(timeoutMs));
  });
  if (status != HQ_OK) return peerCallStatus(status, true);
  *out = make(side_, found);
  return *out ? HQ_OK : HQ_E_NOMEM;
}

Status RemoteReference::call(CallCtx* ctx, uint16_t index, RuxRemoteValue* values,
                             uint32_t count, uint32_t timeoutMs, RuxRemoteFault* fault) {
  if (fault) *fault = RuxRemoteFault{};
  if (count && !values) return HQ_E_INVALID_ARG;
  // Locking the weak pointer keeps the component alive until the call returns; it is null when
  // none is served or it has gone.
  std::shared_ptr<ServedComponent> served = side_->served.lock();
  Status status = side_->link->with([&](transport::RemoteConnection& c) {
    std::vector<wire::CallValue> args;
    // A value this side cannot send fails the call before anything crosses.
    if (Status built = remoteCallArgs(c, served.get(), values, count, &args); built != HQ_OK)
      return built;
    wire::Reply reply;
    Status sent = c.call(ref_, index, std::move(args), &reply, timeout(timeoutMs));
    if (sent != HQ_OK) return peerCallStatus(sent);
    return remoteCallAnswer(ctx, c, side_, std::move(reply), values, count, fault);
  });
  // Closed is remapped here, after the lambda, so it covers a status from the link as well as one
  // from the call.
  return status == HQ_E_CLOSED ? HQ_E_NONE_AVAILABLE : status;
}

// Unlike the overload above, this returns the status unmapped, so callers can still see
// HQ_E_CLOSED.
Status RemoteReference::call(uint16_t index, std::vector<wire::CallValue> args,
                             wire::Reply* reply) {
  return side_->link->with([&](transport::RemoteConnection& c) {
    return c.call(ref_, index, std::move(args), reply, timeout(0));
  });
}

}  // namespace hq::rux
