#include "platform/rux/serving/remote_reference.h"

#include <new>

namespace hq::rux {

RemoteReference* RemoteReference::make(std::shared_ptr<ConnectionLink> link,
                                       const wire::WireRef& ref) {
  auto* made = new (std::nothrow) RemoteReference(link, ref);
  if (!made) link->with([&](transport::RemoteConnection& c) { return c.release(ref); });
  return made;
}

RemoteReference::RemoteReference(std::shared_ptr<ConnectionLink> link, const wire::WireRef& ref)
    : link_(std::move(link)), ref_(ref) {}

Status RemoteReference::addRef(CallCtx*, uint32_t* count) {
  uint64_t now = uses_.fetch_add(1) + 1;
  if (count) *count = static_cast<uint32_t>(now);
  return HQ_OK;
}

Status RemoteReference::release(CallCtx*, uint32_t* count) {
  uint64_t now = uses_.fetch_sub(1) - 1;
  if (count) *count = static_cast<uint32_t>(now);
  if (now) return HQ_OK;
  // A connection that ended has dropped the uses already.
  link_->with([&](transport::RemoteConnection& c) { return c.release(ref_); });
  delete this;
  return HQ_OK;
}

Status RemoteReference::call(uint16_t index, std::vector<wire::CallValue> args,
                             wire::Reply* reply) {
  return link_->with([&](transport::RemoteConnection& c) {
    return c.call(ref_, index, std::move(args), reply);
  });
}

}  // namespace hq::rux
