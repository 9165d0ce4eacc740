// A reference the peer exported, as the runtime hands it out: to a method that received it as an
// argument, or from bindUri. Counted like any runtime reference, it calls back across the
// connection it came over (hq/rux_remote.h); its last release hands the peer's use back.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "hq/rux_remote.h"
#include "platform/rux/serving/connection_link.h"
#include "platform/rux/wire/frame_bodies.h"

namespace hq::rux {

class ServedComponent;

// What the references of one connection share.
struct RemoteSide {
  std::shared_ptr<ConnectionLink> link;
  // The component whose interfaces a call may hand to the peer (RUX_ARG_INTERFACE inputs).
  std::weak_ptr<ServedComponent> served;
  // Keeps a connection a bind opened: it ends once no reference of it is left.
  std::shared_ptr<void> keep;
  uint32_t timeoutMs = 30000;  // for calls that name none
};

class RemoteReference final : public RuxRemoteInterface {
 public:
  // Takes the use of `ref` the peer handed over; null when memory runs out (the use is then
  // handed back).
  static RemoteReference* make(std::shared_ptr<const RemoteSide> side, const wire::WireRef& ref);

  Status addRef(CallCtx* ctx, uint32_t* count) override;
  Status release(CallCtx* ctx, uint32_t* count) override;
  RuxRemoteInterface* asRemote() override { return this; }

  const RuxUuid& interfaceId() const override { return ref_.iid; }
  Status query(CallCtx* ctx, const RuxUuid& iid, RuxRemoteInterface** out,
               uint32_t timeoutMs) override;
  Status call(CallCtx* ctx, uint16_t index, RuxRemoteValue* values, uint32_t count,
              uint32_t timeoutMs, RuxRemoteFault* fault) override;

  // Calls method `index` of the peer's object with wire values. HQ_OK: *reply holds its answer;
  // else the peer's error frame, HQ_E_TIMEOUT, or HQ_E_CLOSED once the connection ended.
  Status call(uint16_t index, std::vector<wire::CallValue> args, wire::Reply* reply);

  const wire::WireRef& ref() const { return ref_; }
  const ConnectionLink* link() const { return side_->link.get(); }
  // What the references of its connection share, for a reference its peer hands out in turn.
  const std::shared_ptr<const RemoteSide>& side() const { return side_; }

 private:
  RemoteReference(std::shared_ptr<const RemoteSide> side, const wire::WireRef& ref);
  ~RemoteReference() = default;

  std::chrono::milliseconds timeout(uint32_t timeoutMs) const;

  std::shared_ptr<const RemoteSide> side_;
  const wire::WireRef ref_;
  std::atomic<uint64_t> uses_{1};
};

}  // namespace hq::rux
